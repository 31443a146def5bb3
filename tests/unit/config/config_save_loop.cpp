// config_save_loop <data folder> <tag> <count>: saves count times, each with
// the openai key "<tag>-<i>" and a tone that names the writer.
#include "config/store.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: config_save_loop DIR TAG COUNT\n");
    return 2;
  }
  rillo::config::Store store(argv[1]);
  std::string tag = argv[2];
  int count = std::atoi(argv[3]);
  for (int i = 0; i < count; ++i) {
    rillo::models::AppConfigUpdate update;
    update.ActiveTone = rillo::models::ToneID(tag == "A" ? "professional" : "direct");
    update.Providers.emplace();
    (*update.Providers)[rillo::models::ProviderID("openai")] =
        rillo::models::PartialProviderSettingsUpdate{tag + "-" + std::to_string(i), std::nullopt};
    if (auto saved = store.Save(update); !saved) {
      std::fprintf(stderr, "save %d: %s\n", i, saved.error().what());
      return 1;
    }
  }
  return 0;
}
