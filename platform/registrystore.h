#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

// The registry, kept as a small store of our own: an INI file whose groups are registry key
// paths and whose keys are value names, for example
//
//   [HKEY_CURRENT_USER\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\k1]
//   DisplayName=Kestrelgrid Client
//   InstallLocation=/opt/kestrelgrid/client
//
// The file is the one named by the environment variable ADDONWRIGHT_REGISTRY, or else
// "Kestrelgrid/registry.ini" in the XDG config folder. A missing file is an empty registry.
//
// Key paths name the root key first ("HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", ...) and may
// use "\" or "/" between levels; repeated, leading and trailing separators are ignored. Key
// and value names are matched without regard to case, as the registry does (an exact match
// wins). Value names cannot contain "\" or "/": as with the registry through Qt, such a name
// reaches into a subkey. There is a single view: the 64-bit and the native view read the same
// store.
//
// Hand-written files: a section name may be the whole key path with either separator; values
// that hold a comma must be quoted, and a "\" in a value must be written "\\" (INI escapes).
// writeRegistryValue writes in that form by itself (Qt may then file the entry under the root
// key's section with the rest of the path in the key name; both forms read the same).
//
// Every call reopens the file, so changes made by another process are seen; the functions are
// safe to call from any thread.
namespace platform {

// Name of the environment variable that points at the store's file.
extern const char *const RegistryStoreEnv;

// The store's file: $ADDONWRIGHT_REGISTRY when set and not empty, else the default path.
QString registryStorePath();

// The value `valueName` under `keyPath`; an invalid QVariant when the key or value is missing.
QVariant readRegistryValue(const QString &keyPath, const QString &valueName);

// The same value as text; empty when missing. A value the INI syntax read as a list (an
// unquoted comma) comes back joined with ", ".
QString readRegistryText(const QString &keyPath, const QString &valueName);

// The names of the direct subkeys of `keyPath` (as stored), sorted; empty when it has none.
QStringList registrySubKeys(const QString &keyPath);

// The names of the values held directly by `keyPath` (as stored), sorted.
QStringList registryValueNames(const QString &keyPath);

// Stores a value (for tests and the demo; the program itself only reads). An existing key or
// value whose name differs only in case is overwritten. False when the file cannot be written.
bool writeRegistryValue(const QString &keyPath, const QString &valueName, const QVariant &value);

} // namespace platform
