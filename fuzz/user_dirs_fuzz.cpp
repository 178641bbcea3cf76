// The desktop's user-dirs.dirs file, read for the standard folders that the
// clean-up tools and the default destinations use.
#include "fuzz_input.h"
#include "util/user_folders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  for (std::string_view key : {"XDG_DESKTOP_DIR", "XDG_DOWNLOAD_DIR", "XDG_MUSIC_DIR"}) {
    (void)util::parse_user_dirs_entry(text, key, "/home/someone");
  }
  return 0;
}
