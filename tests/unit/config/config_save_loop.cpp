// config_save_loop <data folder> <tag> <count> [personas]: saves count times,
// each with the openai key "<tag>-<i>" and a tone that names the writer. With
// "personas", each round also saves a fingerprint for a new persona "<tag>-<i>".
#include "config/store.hpp"
#include "personality/store.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: config_save_loop DIR TAG COUNT [personas]\n");
    return 2;
  }
  rillo::config::Store store(argv[1]);
  rillo::personality::Store fingerprints(argv[1]);
  std::string tag = argv[2];
  int count = std::atoi(argv[3]);
  const bool personas = argc == 5 && std::string(argv[4]) == "personas";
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
    if (!personas) {
      continue;
    }
    const std::string name = tag + "-" + std::to_string(i);
    if (auto saved = store.SaveFingerprint(name, "# " + name + "\n", fingerprints); !saved) {
      std::fprintf(stderr, "fingerprint %d: %s\n", i, saved.error().what());
      return 1;
    }
  }
  return 0;
}
