/*
 * Tests the client settings module. convert_setting_value checks and reshapes a value the page
 * sends for one setting. client_settings_catalog_json lists 36 settings in a fixed order with
 * their labels and limits. client_settings_values reads a file, falling back to defaults.
 * parse_client_settings and read_client_settings load the file, refusing input nested past a
 * limit, non-objects and unreadable files with an error.
 */
#include "game/client_settings.hpp"

#include <gtest/gtest.h>

#include "game/profile.hpp"
#include "support/fifo.hpp"
#include "support/temp_home.hpp"

namespace corvane {
namespace {

using nlohmann::json;

TEST(ClientSettingValue, Conversions) {
  struct Case {
    const char* key;
    const char* value;     // JSON text as the page sends it
    const char* stored;    // JSON text written to the file, or nullptr when refused
  };
  // Integer settings clamp to their range and round halves away from zero. For example, 5000
  // becomes the viewDistance maximum 1536, 16 becomes the minimum 32, and 70.5 becomes 71.
  // vsyncMode takes only whole numbers among its options, so 3, -1, 1.0, 1e0 and a number beyond
  // 64-bit range are refused. Float settings clamp too: ssaa 2 becomes 1.0 and 0.1 becomes 0.25.
  // Booleans accept only true or false, never 1 or a string.
  const Case cases[] = {
      {"viewDistance", "5000", "1536"},
      {"viewDistance", "31.5", "32"},
      {"viewDistance", "100.5", "101"},
      {"viewDistance", "16", "32"},
      {"viewDistance", "256", "256"},
      {"viewDistance", "\"256\"", nullptr},
      {"viewDistance", "true", nullptr},
      {"viewDistance", "null", nullptr},
      {"fieldOfView", "70.5", "71"},  // halves away from zero, not to even
      {"fieldOfView", "1e2", "100"},
      {"maxDynamicLights", "-0.5", "0"},
      {"vsyncMode", "2", "2"},
      {"vsyncMode", "0", "0"},
      {"vsyncMode", "3", nullptr},
      {"vsyncMode", "-1", nullptr},
      {"vsyncMode", "1.0", nullptr},
      {"vsyncMode", "1e0", nullptr},
      {"vsyncMode", "\"1\"", nullptr},
      {"vsyncMode", "18446744073709551615", nullptr},
      {"ssaa", "2", "1.0"},
      {"ssaa", "0.3", "0.3"},
      {"ssaa", "0.1", "0.25"},
      {"ssaa", "1", "1.0"},
      {"ssaa", "false", nullptr},
      {"guiScale", "3.3", "3.0"},
      {"gammaLevel", "2.2", "2.2"},
      {"bloom", "1", nullptr},
      {"bloom", "true", "true"},
      {"bloom", "false", "false"},
      {"bloom", "\"true\"", nullptr},
  };
  for (const auto& c : cases) {
    const ClientSettingDef* def = find_client_setting(c.key);
    ASSERT_NE(def, nullptr) << c.key;
    // json::parse turns each text into the value the page would send, so "\"256\"" is a string and
    // is refused even though 256 is in range.
    auto stored = convert_setting_value(*def, json::parse(c.value));
    std::string what = std::string(c.key) + " = " + c.value;
    if (c.stored == nullptr) {
      // The refused value is printed only if one came back, so a wrong acceptance shows what was
      // stored.
      EXPECT_FALSE(stored.has_value()) << what << " -> " << (stored ? stored->dump() : "");
    } else {
      ASSERT_TRUE(stored.has_value()) << what;
      EXPECT_EQ(stored->dump(), c.stored) << what;
    }
  }
}

TEST(ClientSettingsCatalog, EntriesAsSentToThePage) {
  json catalog = client_settings_catalog_json();
  // The catalog holds exactly 36 entries, and the keys below give the order the page receives them
  // in.
  ASSERT_EQ(catalog.size(), 36u);
  const std::vector<std::string> keys = {
      "viewDistance", "fieldOfView", "maxFps", "vsyncMode", "ssaa", "lodBiasFar",
      "ssaoQuality", "shadowMapQuality", "particleLevel", "maxDynamicLights", "gammaLevel",
      "bloom", "fxaa", "wavingStuff", "smoothShadows", "ambientParticles",
      "liquidFoamAndShinyEffect", "highQualityAnimations", "masterSoundLevel", "soundLevel",
      "entitySoundLevel", "ambientSoundLevel", "weatherSoundLevel", "musicLevel",
      "mouseSensivity", "invertMouseYAxis", "toggleSprint", "separateCtrlKeyForMouse",
      "immersiveMouseMode", "viewBobbing", "cameraShakeStrength", "guiScale",
      "showCoordinateHud", "showBlockInfoHud", "showBlockInteractionHelp", "autoChat"};
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(catalog[i]["key"], keys[i]) << i;

  // The five numbers go out as floating-point numbers, option values as integers.
  EXPECT_EQ(catalog[0].dump(),
            "{\"default\":256.0,\"group\":\"Графика\",\"hint\":\"Сильнее всего влияет на частоту "
            "кадров.\",\"key\":\"viewDistance\",\"kind\":\"int\",\"label\":\"Дальность "
            "прорисовки\",\"max\":1536.0,\"min\":32.0,\"options\":[],\"scale\":1.0,\"step\":32.0,"
            "\"unit\":\" блоков\"}");
  // vsyncMode lists its choices as [value, label] pairs with integer values, and its min and max
  // are both zero.
  EXPECT_EQ(catalog[3]["options"].dump(),
            "[[0,\"Выключена\"],[1,\"Включена\"],[2,\"Включена, со сном\"]]");
  EXPECT_EQ(catalog[3]["min"].dump(), "0.0");
  EXPECT_EQ(catalog[3]["max"].dump(), "0.0");
  EXPECT_EQ(catalog[4]["hint"], "Меньше 100 % заметно ускоряет игру, но картинка мягче.");
  EXPECT_EQ(catalog[4]["kind"], "float");
  EXPECT_EQ(catalog[4]["unit"], " %");
  // ssaa has a scale of 100 and a percent unit in the catalog, while its values elsewhere are
  // fractions such as 0.3.
  EXPECT_EQ(catalog[4]["scale"].dump(), "100.0");
  EXPECT_EQ(catalog[1]["unit"], "°");
  EXPECT_EQ(catalog[1]["hint"], "");
  EXPECT_EQ(catalog[11]["kind"], "bool");
  EXPECT_EQ(catalog[24]["group"], "Управление");
  EXPECT_EQ(catalog[24]["label"], "Чувствительность мыши");
  EXPECT_EQ(catalog[35]["group"], "Интерфейс");
  EXPECT_EQ(catalog[18]["group"], "Звук");
  EXPECT_EQ(catalog[23]["default"].dump(), "20.0");
  EXPECT_EQ(catalog[10]["default"].dump(), "2.2");
  EXPECT_EQ(catalog[31]["step"].dump(), "0.125");
}

TEST(ClientSettingsValues, ReadWithDefaults) {
  // Each entry falls back to its default on its own. The string "60" and the integer 1 for a
  // boolean count as the wrong type, and a section that is not an object is ignored whole.
  json file = {{"intSettings", {{"viewDistance", 300.7}, {"maxFps", "60"}}},
               {"boolSettings", {{"bloom", false}, {"fxaa", 1}}},
               {"floatSettings", 5}};
  json values = client_settings_values(file);
  EXPECT_EQ(values.size(), 36u);
  EXPECT_EQ(values["viewDistance"].dump(), "300.7");  // neither rounded nor clamped
  EXPECT_EQ(values["maxFps"].dump(), "241.0");         // not a number: default
  EXPECT_EQ(values["fieldOfView"].dump(), "70.0");
  EXPECT_EQ(values["bloom"], false);
  EXPECT_EQ(values["fxaa"], true);                     // not a boolean: default
  EXPECT_EQ(values["invertMouseYAxis"], false);
  EXPECT_EQ(values["ssaa"].dump(), "1.0");             // section not an object
  EXPECT_EQ(values["gammaLevel"].dump(), "2.2");
}

TEST(ParseClientSettings, ObjectsNestedUpToTheLimit) {
  // An object whose member "a" holds lists nested until the whole is `levels` deep.
  auto nested = [](std::size_t levels, std::string_view inner = "") {
    // For example, levels 3 gives {"a":[[]]}: the object is the first level and each bracket pair
    // adds one more.
    return R"({"a":)" + std::string(levels - 1, '[') + std::string(inner) +
           std::string(levels - 1, ']') + "}";
  };
  struct Case {
    const char* label;
    std::string text;
    bool read;
  };
  const Case cases[] = {
      {"the game's shape", R"({"intSettings":{"maxFps":60},"stringListSettings":{"m":["a"]}})", true},
      {"at the limit", nested(kClientSettingsDepthLimit), true},
      {"one level more", nested(kClientSettingsDepthLimit + 1), false},
      {"brackets in texts do not count", nested(kClientSettingsDepthLimit, R"("[[{\"[{")"), true},
      {"far too deep", nested(100'000), false},
      {"a list", "[]", false},
      {"not json", "{", false},
  };
  for (const Case& c : cases) {
    auto file = parse_client_settings(c.text);
    EXPECT_EQ(file.has_value(), c.read) << c.label;
    if (!file) {
      // Every refusal gives the same damaged-file message: too deep, not an object, or not JSON.
      EXPECT_EQ(file.error(), "Файл настроек игры повреждён") << c.label;
    }
  }
}

// A FIFO in place of the file is a file that cannot be read: the error comes at
// once, with the operating system's text.
TEST(ReadClientSettings, FifoFailsAtOnce) {
  test::TempDir dir;
  test::make_fifo(dir / "clientsettings.json");
  std::expected<json, std::string> read;
  // returns_promptly fails the test if the read blocks on the FIFO. The expected error is the
  // system's text for EINVAL.
  ASSERT_TRUE(test::returns_promptly(dir / "clientsettings.json",
                                     [&] { read = read_client_settings(dir.path(), "clientsettings.json"); }));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "Invalid argument");
}

}  // namespace
}  // namespace corvane
