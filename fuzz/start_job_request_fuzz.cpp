// The page's `start_job` request: its JSON text (object or array form), the
// run request made from it, and the tool's request builder that reads the
// run options (numbers, words, lists) out of it. Builders only read; no tool
// runs.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_input.h"
#include "jobs/job_records.h"
#include "tools/audio/audio_convert.h"
#include "tools/audio/audio_edit.h"
#include "tools/download/media_download.h"
#include "tools/pdf/pdf_compress.h"
#include "tools/pdf/pdf_password.h"
#include "tools/pdf/pdf_split.h"
#include "tools/runtime/batch/request_builders.h"
#include "tools/video/video_convert.h"
#include "tools/video/video_edit.h"
#include "tools/video/video_from_audio.h"
#include "tools/video/video_merge.h"
#include "util/json.h"

namespace {

// The download arguments name bun when it is ready; with a file standing in
// for it in the override folder, readiness is a file check, not a `which`
// run per input (which slowed this target to a few hundred inputs a second).
std::string stand_in_folder;

void remove_stand_in() {
  if (stand_in_folder.empty()) return;
  ::unlink((stand_in_folder + "/bun").c_str());
  ::rmdir(stand_in_folder.c_str());
}

void build_tool_request(const tools::run::RunRequest& run) {
  const std::string& id = run.tool_id;
  if (id == "video_convert") (void)tools::video_convert::to_video_convert_request(run);
  if (id == "pdf_compress") (void)tools::pdf_compress::to_pdf_compress_request(run);
  if (id == "pdf_split") (void)tools::pdf_split::to_pdf_split_request(run);
  if (id == "pdf_password") (void)tools::pdf_password::to_pdf_password_request(run);
  if (id == "pdf_merge") (void)tools::run::to_pdf_request(run);
  if (id == "audio_convert") (void)tools::audio_convert::to_audio_convert_request(run);
  if (id == "audio_edit") (void)tools::audio_edit::to_audio_edit_request(run);
  if (id == "video_edit") (void)tools::video_edit::to_video_edit_request(run);
  if (id == "video_merge") (void)tools::video_merge::video_merge_request_from_run(run);
  if (id == "video_from_audio") (void)tools::video_from_audio::to_video_from_audio_request(run);
  if (id == "media_download") {
    (void)tools::run::to_media_request(run);
    if (auto request = tools::media_download::to_media_download_request(run)) {
      for (const std::string& link : request->urls) {
        (void)tools::media_download::build_ytdlp_download_args(*request, "/out", link, false);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char folder[] = "/tmp/quarrendel-fuzz-tools-XXXXXX";
  if (!::mkdtemp(folder)) return 0;
  stand_in_folder = folder;
  std::atexit(remove_stand_in);
  const std::string bun = stand_in_folder + "/bun";
  if (FILE* file = std::fopen(bun.c_str(), "w")) {
    std::fputs("#!/bin/sh\nexit 0\n", file);
    std::fclose(file);
    ::chmod(bun.c_str(), 0755);
  }
  ::setenv("QUARRENDEL_TOOLS_DIR", folder, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  auto request = job_manager::parse_start_job_request(text);
  if (!request) {
    if (request.error().message.empty()) fuzz::contract_broken();
    (void)util::to_compact_json(util::Json(request.error().message));
    return 0;
  }
  const tools::run::RunRequest run = job_manager::build_run_request(*request);
  if (run.tool_id != request->tool_id || run.inputs.size() != request->inputs.size()) fuzz::contract_broken();
  for (const auto& [key, value] : run.options) {
    if (run.option(key) == nullptr || *run.option(key) != value) fuzz::contract_broken();
  }
  build_tool_request(run);
  return 0;
}
