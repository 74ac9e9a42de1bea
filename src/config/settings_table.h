#pragma once
// Every setting of Vellorin.ini in one table, in the order the fix reads them: ReadConfig reads
// by it, the shipped Vellorin.ini is written from it, and the checker's lint holds a player's
// file against it. The "Config Parse:" lines keep their own order and texts (settings.cpp).

#include <span>
#include <string>
#include <variant>

enum class SettingKind { Bool, Int, Float };

struct Setting {
    const char* section;
    const char* key;
    const char* variable;                     // its name in the code and in the log
    std::variant<bool*, int*, float*> value;  // the variable itself; its type is the kind
    const char* comment;                      // the lines above the key in the shipped file
    const char* shipped;                      // its value there
    const char* whenZero;                     // what the game does when it is read as 0 or false

    SettingKind Kind() const { return static_cast<SettingKind>(value.index()); }
};

extern const std::span<const Setting> SettingsTable;

// The text of the shipped Vellorin.ini: a short header, then every section of the table in its
// order, each key with its comment and shipped value.
std::string ShippedIni();

// The words that name a setting of the table by its variable: "[Fix HUD] Enabled = true" for a
// section's switch, "Windowed = true in [Custom Resolution]" for another on/off key, and
// "SizeMB above 16 in [Texture Buffer]" for a number that must exceed a value.
std::string SettingOnWords(const bool* variable);
std::string SettingAboveWords(const int* variable, int above);
