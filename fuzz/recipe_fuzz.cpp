// A recipe file as the user wrote it, read and turned into the run request it
// describes. The request is never planned or run: planning may walk folders.
#include "fuzz_input.h"
#include "app/recipes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto recipe = recipes::parse_recipe(fuzz::as_text(data, size));
  if (!recipe) {
    if (recipe.error().message.empty()) fuzz::contract_broken();
    return 0;
  }
  // A recipe that reads always names its tool.
  auto tool = recipe->run.find("tool");
  if (tool == recipe->run.end()) fuzz::contract_broken();
  auto request = recipes::recipe_to_run_request(*recipe);
  if (!request) {
    if (request.error().message.empty()) fuzz::contract_broken();
    return 0;
  }
  if (request->options.size() != recipe->run.size()) fuzz::contract_broken();
  return 0;
}
