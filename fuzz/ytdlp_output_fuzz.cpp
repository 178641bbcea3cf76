// The readers of yt-dlp's output lines: progress, playlist item, destination
// label, and the error text that decides a retry without cookies.
#include "fuzz_input.h"
#include "tools/download/media_download.h"
#include "util/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  std::string label = "video";
  for (std::string_view line : util::split_lines(text)) {
    if (auto fraction = tools::media_download::parse_ytdlp_download_fraction(line)) {
      if (!(*fraction >= 0.0f && *fraction <= 1.0f)) fuzz::contract_broken();
    }
    (void)tools::media_download::parse_downloading_item_k_of_n(line);
    tools::media_download::update_active_label(label, line);
  }
  (void)tools::media_download::is_browser_cookie_access_error(text);
  (void)tools::media_download::should_retry_without_cookies(text);
  return 0;
}
