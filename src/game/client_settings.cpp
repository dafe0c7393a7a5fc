/*
 * Knows the game's client settings and reads and writes them in a server profile's settings file.
 * The file keeps values in "boolSettings", "intSettings" and "floatSettings" objects. kCatalog
 * lists every setting the launcher shows, in display order. Reads go through
 * client_settings_values, which falls back to defaults. Writes go through convert_setting_value,
 * which refuses or clamps a value. set_client_setting does a read-change-write of each target file
 * while holding that file's writer lock.
 */
#include "game/client_settings.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/files.hpp"
#include "core/json_text.hpp"
#include "core/paths.hpp"
#include "core/try.hpp"
#include "game/guard.hpp"
#include "game/profile.hpp"

namespace corvane {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// vsyncMode has these options, so only 0, 1 or 2 is accepted as given. Its catalog min and max are
// never used for clamping.
constexpr SettingOption kVsyncOptions[] = {
    {0, "Выключена"}, {1, "Включена"}, {2, "Включена, со сном"}};

// Short kind aliases for the catalog rows.
constexpr auto B = SettingKind::boolean;
constexpr auto I = SettingKind::integer;
constexpr auto F = SettingKind::floating;

constexpr std::string_view kGraphics = "Графика";
constexpr std::string_view kSound = "Звук";
constexpr std::string_view kControls = "Управление";
constexpr std::string_view kInterface = "Интерфейс";
// A hint shared by the settings whose lowest value disables them.
constexpr std::string_view kZeroTurnsOff = "0 значит выключено.";

// clang-format off
constexpr ClientSettingDef kCatalog[] = {
  {"viewDistance", I, kGraphics, "Дальность прорисовки", "Сильнее всего влияет на частоту кадров.", 256, 32, 1536, 32, 1, " блоков", {}},
  {"fieldOfView", I, kGraphics, "Угол обзора", "", 70, 20, 150, 1, 1, "°", {}},
  {"maxFps", I, kGraphics, "Предел кадров в секунду", "241 значит без ограничения.", 241, 15, 241, 1, 1, "", {}},
  {"vsyncMode", I, kGraphics, "Вертикальная синхронизация", "", 1, 0, 0, 1, 1, "", kVsyncOptions},
  {"ssaa", F, kGraphics, "Разрешение отрисовки", "Меньше 100 % заметно ускоряет игру, но картинка мягче.", 1, 0.25, 1, 0.25, 100, " %", {}},
  {"lodBiasFar", F, kGraphics, "Детализация вдали", "", 0.67, 0.35, 1, 0.01, 100, " %", {}},
  {"ssaoQuality", I, kGraphics, "Мягкие тени в углах (SSAO)", kZeroTurnsOff, 0, 0, 2, 1, 1, "", {}},
  {"shadowMapQuality", I, kGraphics, "Качество теней", kZeroTurnsOff, 0, 0, 4, 1, 1, "", {}},
  {"particleLevel", I, kGraphics, "Количество частиц", "", 100, 0, 100, 2, 1, " %", {}},
  {"maxDynamicLights", I, kGraphics, "Источники света", "", 10, 0, 100, 1, 1, "", {}},
  {"gammaLevel", F, kGraphics, "Гамма", "", 2.2, 0.3, 3, 0.05, 1, "", {}},
  {"bloom", B, kGraphics, "Свечение", "", 1, 0, 1, 1, 1, "", {}},
  {"fxaa", B, kGraphics, "Сглаживание (FXAA)", "", 1, 0, 1, 1, 1, "", {}},
  {"wavingStuff", B, kGraphics, "Колыхание растений", "", 1, 0, 1, 1, 1, "", {}},
  {"smoothShadows", B, kGraphics, "Плавные тени", "", 1, 0, 1, 1, 1, "", {}},
  {"ambientParticles", B, kGraphics, "Частицы окружения", "", 1, 0, 1, 1, 1, "", {}},
  {"liquidFoamAndShinyEffect", B, kGraphics, "Пена и блики на воде", "", 1, 0, 1, 1, 1, "", {}},
  {"highQualityAnimations", B, kGraphics, "Анимации высокого качества", "", 1, 0, 1, 1, 1, "", {}},
  {"masterSoundLevel", I, kSound, "Общая громкость", "", 100, 0, 100, 1, 1, " %", {}},
  {"soundLevel", I, kSound, "Звуки", "", 100, 0, 100, 1, 1, " %", {}},
  {"entitySoundLevel", I, kSound, "Существа", "", 100, 0, 100, 1, 1, " %", {}},
  {"ambientSoundLevel", I, kSound, "Окружение", "", 100, 0, 100, 1, 1, " %", {}},
  {"weatherSoundLevel", I, kSound, "Погода", "", 100, 0, 100, 1, 1, " %", {}},
  {"musicLevel", I, kSound, "Музыка", "", 20, 0, 100, 1, 1, " %", {}},
  {"mouseSensivity", I, kControls, "Чувствительность мыши", "", 50, 1, 200, 5, 1, "", {}},
  {"invertMouseYAxis", B, kControls, "Инвертировать мышь по вертикали", "", 0, 0, 1, 1, 1, "", {}},
  {"toggleSprint", B, kControls, "Бег по нажатию, а не удержанием", "", 0, 0, 1, 1, 1, "", {}},
  {"separateCtrlKeyForMouse", B, kControls, "Отдельная клавиша Ctrl для мыши", "", 0, 0, 1, 1, 1, "", {}},
  {"immersiveMouseMode", B, kControls, "Погружающий режим мыши", "", 0, 0, 1, 1, 1, "", {}},
  {"viewBobbing", B, kControls, "Покачивание камеры при ходьбе", "", 1, 0, 1, 1, 1, "", {}},
  {"cameraShakeStrength", F, kControls, "Сила тряски камеры", "", 1, 0, 1, 0.01, 100, " %", {}},
  {"guiScale", F, kInterface, "Масштаб интерфейса", "", 1, 0.5, 3, 0.125, 100, " %", {}},
  {"showCoordinateHud", B, kInterface, "Показывать координаты", "", 0, 0, 1, 1, 1, "", {}},
  {"showBlockInfoHud", B, kInterface, "Сведения о блоке под прицелом", "", 1, 0, 1, 1, 1, "", {}},
  {"showBlockInteractionHelp", B, kInterface, "Подсказки о действиях с блоком", "", 1, 0, 1, 1, 1, "", {}},
  {"autoChat", B, kInterface, "Открывать чат автоматически", "", 1, 0, 1, 1, 1, "", {}},
};
// clang-format on

constexpr const char* kDamaged = "Файл настроек игры повреждён";

// The kind name sent to the interface. It is not the file's section name, which section_name
// gives.
std::string_view kind_name(SettingKind kind) {
  switch (kind) {
    case SettingKind::boolean: return "bool";
    case SettingKind::integer: return "int";
    case SettingKind::floating: return "float";
  }
  return "";
}

// Copies a view into a std::string, for use as a json key or value.
std::string str(std::string_view s) { return std::string(s); }

// Example: fieldOfView 10 becomes 20 and 200 becomes 150. If min ever exceeded max, the result
// would be max.
double clamp_to(const ClientSettingDef& def, double v) {
  // Raised to min first, then lowered to max.
  if (v < def.min) v = def.min;
  if (v > def.max) v = def.max;
  return v;
}

}  // namespace

// Linear search through the catalog; unknown keys give nullptr. The pointer refers to the static
// table, so it never dangles.
const ClientSettingDef* find_client_setting(std::string_view key) {
  for (const auto& def : kCatalog)
    if (def.key == key) return &def;
  return nullptr;
}

// The top-level object of the settings file that holds a setting of this kind.
std::string_view section_name(SettingKind kind) {
  switch (kind) {
    case SettingKind::boolean: return "boolSettings";
    case SettingKind::integer: return "intSettings";
    case SettingKind::floating: return "floatSettings";
  }
  return "";
}

// One object per catalog row, in table order. "options" holds [value, label] pairs and is empty
// for settings without a fixed list.
ordered_json client_settings_catalog_json() {
  ordered_json out = ordered_json::array();
  for (const auto& def : kCatalog) {
    ordered_json options = ordered_json::array();
    for (const auto& option : def.options) options.push_back(ordered_json::array({option.value, str(option.label)}));
    out.push_back({
        {"key", str(def.key)},
        {"kind", str(kind_name(def.kind))},
        {"group", str(def.group)},
        {"label", str(def.label)},
        {"hint", str(def.hint)},
        {"default", def.default_value},
        {"min", def.min},
        {"max", def.max},
        {"step", def.step},
        {"scale", def.scale},
        {"unit", str(def.unit)},
        {"options", std::move(options)},
    });
  }
  return out;
}

std::optional<json> convert_setting_value(const ClientSettingDef& def, const json& value) {
  switch (def.kind) {
    case SettingKind::boolean:
      if (!value.is_boolean()) return std::nullopt;
      return value;
    case SettingKind::integer: {
      if (!def.options.empty()) {
        // Only a number written as an integer that fits 64 signed bits; 1.0 is refused.
        std::int64_t n;
        // nlohmann reports non-negative integers as unsigned. Values above the int64 maximum must
        // be refused here, before conversion could wrap them.
        if (value.is_number_unsigned()) {
          auto u = value.get<std::uint64_t>();
          if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
          n = static_cast<std::int64_t>(u);
        } else if (value.is_number_integer()) {
          n = value.get<std::int64_t>();
        } else {
          return std::nullopt;
        }
        for (const auto& option : def.options)
          if (option.value == n) return json(n);
        return std::nullopt;
      }
      if (!value.is_number()) return std::nullopt;
      double v = clamp_to(def, value.get<double>());
      return json(static_cast<std::int64_t>(std::round(v)));  // halves away from zero
    }
    case SettingKind::floating:
      if (!value.is_number()) return std::nullopt;
      return json(clamp_to(def, value.get<double>()));
  }
  return std::nullopt;
}

// Gives a value for every catalog key: the stored one when it has the right JSON type, otherwise
// the default. Stored numbers are not clamped, so a viewDistance of 5000 shows as 5000. Numbers go
// out as doubles.
ordered_json client_settings_values(const json& file) {
  ordered_json values = ordered_json::object();
  for (const auto& def : kCatalog) {
    const json* found = nullptr;
    auto section = file.find(str(section_name(def.kind)));
    if (section != file.end() && section->is_object()) {
      auto member = section->find(str(def.key));
      if (member != section->end()) found = &*member;
    }
    if (def.kind == SettingKind::boolean) {
      values[str(def.key)] =
          found && found->is_boolean() ? found->get<bool>() : def.default_value != 0;
    } else {
      values[str(def.key)] = found && found->is_number() ? found->get<double>() : def.default_value;
    }
  }
  return values;
}

// Any parse failure, whatever its detail, becomes the one "damaged" text.
std::expected<json, std::string> parse_client_settings(std::string_view text) {
  auto value = parse_json_object(text);
  if (!value) return std::unexpected(std::string(kDamaged));
  return std::move(*value);
}

// A read failure gives error_text's text; a parse failure gives the damaged text.
std::expected<json, std::string> read_client_settings(const fs::path& folder,
                                                      std::string_view file_name) {
  return parse_client_settings(CORVANE_TRY_OR(read_file(folder / file_name), error_text));
}

CommandResult get_client_settings(AppState& state) {
  std::string selected = state.settings.with([](const Settings& s) { return s.selectedServer; });
  std::string name = current_client_settings_file_name(state);
  // A read never waits for another launcher that writes the file: the values
  // are then those of the file as it stands (the defaults without one).
  json file;
  // Zero patience makes preparation fail at once if another process holds the file's lock. The
  // file is then read straight from the selected profile folder. If that read fails too, the
  // values are all defaults.
  auto profile = prepare_server_profile(state.servers, selected, name, std::chrono::milliseconds{0});
  if (profile)
    file = CORVANE_TRY_OR(read_client_settings(*profile, name), with_code(ErrorCode::client_settings));
  else if (held_by_another_process(profile.error()))
    file = read_json_object(profiles_dir() / selected, name).value_or(json::object());
  else
    return std::unexpected(io_command_error(profile.error()));

  ordered_json view = ordered_json::object();
  view["catalog"] = client_settings_catalog_json();
  view["values"] = client_settings_values(file);
  // Tells the interface the game is running; set_client_setting refuses changes then.
  view["locked"] = is_game_running(state);
  return view;
}

CommandResult set_client_setting(AppState& state, const std::string& key, const json& value,
                                 bool both) {
  // Checked once, before any lock is taken or any file is touched.
  CORVANE_TRY(ensure_game_not_running(state));
  std::string selected = state.settings.with([](const Settings& s) { return s.selectedServer; });

  // With both set, the targets are every server's profile, the selected one included. If there are
  // no servers, nothing is written.
  std::vector<std::string> targets;
  if (both)
    for (const auto& server : state.servers) targets.push_back(server.id);
  else
    targets.push_back(selected);

  // All targets use the same file name.
  std::string name = current_client_settings_file_name(state);
  for (const auto& target : targets) {
    // One change of a file at a time, in any process: the preparation, the read,
    // the change and the write below. Nothing else is held while waiting for it.
    const auto turn =
        CORVANE_TRY_OR(take_writer_lock(profiles_dir() / target / name), io_command_error);
    // Preparation runs inside the turn just taken and receives it, so the profile is set up under
    // that lock.
    const auto profile =
        CORVANE_TRY_OR(prepare_server_profile(state.servers, target, name, turn), io_command_error);

    // The key and value are the same on every pass. An unknown key or a refused value therefore
    // fails on the first target, before any settings file is written.
    const ClientSettingDef* def = find_client_setting(key);
    if (def == nullptr)
      return std::unexpected(command_error_new(ErrorCode::client_settings, "Такой настройки нет"));
    auto stored = convert_setting_value(*def, value);
    if (!stored)
      return std::unexpected(
          command_error_new(ErrorCode::client_settings, "Недопустимое значение настройки " + key));

    // Read only after the lock is held, so a change another writer made just before is kept, not
    // overwritten.
    json file = CORVANE_TRY_OR(read_client_settings(profile, name), with_code(ErrorCode::client_settings));
    const std::string section_key = str(section_name(def->kind));
    auto section = file.find(section_key);
    // A missing section is added. A section of the wrong type makes the whole file count as
    // damaged rather than being replaced.
    if (section == file.end())
      section = file.emplace(section_key, json::object()).first;
    else if (!section->is_object())
      return std::unexpected(command_error_new(ErrorCode::client_settings, kDamaged));
    (*section)[key] = std::move(*stored);

    // Written atomically while the turn is still held. If a later target fails, the targets
    // written before it keep their new value.
    CORVANE_TRY_OR(write_file_atomic(profile / name, dump_json_indented(file), turn),
                   with_code(ErrorCode::client_settings));
  }
  // Success answers JSON null, not a snapshot.
  return json(nullptr);
}

}  // namespace corvane
