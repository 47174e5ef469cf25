#pragma once
// Per-user registry values. A key path like "SOFTWARE\Halvor\Burnsuite\Burnsuite3"
// maps to the file $XDG_CONFIG_HOME/firmlift/registry/SOFTWARE/Halvor/Burnsuite/Burnsuite3.ini,
// values in its section [Values]. A value that cannot be read counts as absent.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/export.h"

namespace plat {

PLAT_API std::string RegistryKeyFile(const std::string& key_path);
PLAT_API std::optional<uint32_t> RegistryReadDword(const std::string& key_path, const std::string& value_name);
PLAT_API std::optional<std::string> RegistryReadString(const std::string& key_path, const std::string& value_name);
PLAT_API bool RegistryWriteDword(const std::string& key_path, const std::string& value_name, uint32_t value);
PLAT_API bool RegistryWriteString(const std::string& key_path, const std::string& value_name, const std::string& value);

}  // namespace plat
