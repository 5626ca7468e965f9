/*
 * Keeps registry-like keys and values in an INI file through QSettings. The functions that read or
 * write it open their own QSettings on registryStorePath, split the key path into levels and let
 * resolveKey swap these for the stored spelling before using the joined path. Readers give an
 * empty result when a level is missing, while the writer keeps the given spelling there and so
 * creates the level.
 */
#include "platform/registrystore.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace platform {

const char *const RegistryStoreEnv = "ADDONWRIGHT_REGISTRY";

namespace {

QStringList splitKeyPath(const QString &keyPath)
{
    QString path = keyPath;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Skipping empty parts makes "\A\\B/" the two levels A and B.
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

// The stored spelling of `name` among `names`: the exact name, else the first that differs
// only in case, else empty.
QString storedName(const QStringList &names, const QString &name)
{
    if (names.contains(name))
        return name;
    for (const QString &candidate : names) {
        if (candidate.compare(name, Qt::CaseInsensitive) == 0)
            return candidate;
    }
    return QString();
}

// Walks `parts` down from the settings' top level, replacing each level by its stored
// spelling. Levels below the first one that does not exist keep the given spelling.
// Returns whether every level exists.
bool resolveKey(QSettings &settings, QStringList &parts)
{
    bool exists = true;
    int opened = 0;
    // childGroups lists only what lies below the open group, so each level is entered before the
    // next is looked up. With "Software/App" stored, "SOFTWARE/app/New" becomes "Software/App/New"
    // and the result is false.
    for (QString &part : parts) {
        if (exists) {
            const QString stored = storedName(settings.childGroups(), part);
            if (stored.isEmpty())
                exists = false;
            else
                part = stored;
        }
        settings.beginGroup(part);
        ++opened;
    }
    // Callers use full joined paths, so the settings must be back at the top level on return.
    for (int i = 0; i < opened; ++i)
        settings.endGroup();
    return exists;
}

QString joinedKey(const QStringList &parts)
{
    return parts.join(QLatin1Char('/'));
}

// Splits "key path" + "value name" into the key's levels and the value's own name.
bool splitValuePath(const QString &keyPath, const QString &valueName, QStringList &keyParts,
                    QString &name)
{
    QStringList parts = splitKeyPath(keyPath);
    const QStringList nameParts = splitKeyPath(valueName);
    if (nameParts.isEmpty())
        return false;
    // Separators in a value name move its leading parts into the key: key "A" with name "B\C"
    // gives key levels A and B and value C.
    parts += nameParts;
    name = parts.takeLast();
    keyParts = parts;
    return true;
}

} // namespace

QString registryStorePath()
{
    const QString fromEnv = qEnvironmentVariable(RegistryStoreEnv);
    if (!fromEnv.isEmpty())
        return fromEnv;
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/Kestrelgrid/registry.ini");
}

QVariant readRegistryValue(const QString &keyPath, const QString &valueName)
{
    QStringList parts;
    QString name;
    if (!splitValuePath(keyPath, valueName, parts, name))
        return QVariant();

    QSettings settings(registryStorePath(), QSettings::IniFormat);
    if (!resolveKey(settings, parts))
        return QVariant();
    settings.beginGroup(joinedKey(parts));
    const QString stored = storedName(settings.childKeys(), name);
    if (stored.isEmpty())
        return QVariant();
    return settings.value(stored);
}

QString readRegistryText(const QString &keyPath, const QString &valueName)
{
    const QVariant value = readRegistryValue(keyPath, valueName);
    // QVariant turns a list of several strings into empty text, so lists are joined here first.
    if (value.type() == QVariant::StringList)
        return value.toStringList().join(QStringLiteral(", "));
    return value.toString();
}

QStringList registrySubKeys(const QString &keyPath)
{
    QStringList parts = splitKeyPath(keyPath);
    QSettings settings(registryStorePath(), QSettings::IniFormat);
    // An empty key path has no levels to miss, so it counts as existing and the top-level groups
    // are listed.
    if (!resolveKey(settings, parts))
        return QStringList();
    settings.beginGroup(joinedKey(parts));
    QStringList names = settings.childGroups();
    names.sort(Qt::CaseInsensitive);
    return names;
}

QStringList registryValueNames(const QString &keyPath)
{
    QStringList parts = splitKeyPath(keyPath);
    QSettings settings(registryStorePath(), QSettings::IniFormat);
    if (!resolveKey(settings, parts))
        return QStringList();
    settings.beginGroup(joinedKey(parts));
    QStringList names = settings.childKeys();
    names.sort(Qt::CaseInsensitive);
    return names;
}

bool writeRegistryValue(const QString &keyPath, const QString &valueName, const QVariant &value)
{
    QStringList parts;
    QString name;
    // A value needs at least one key level above it. An empty key path passes only if the value
    // name brings a level itself, as "A\x" does.
    if (!splitValuePath(keyPath, valueName, parts, name) || parts.isEmpty())
        return false;

    const QString path = registryStorePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSettings settings(path, QSettings::IniFormat);
    // Only a key that exists in full can already hold the value under another spelling; otherwise
    // the name is used as given.
    if (resolveKey(settings, parts)) {
        settings.beginGroup(joinedKey(parts));
        const QString stored = storedName(settings.childKeys(), name);
        if (!stored.isEmpty())
            name = stored;
        // setValue below takes the path from the top level; with the group still open, the key
        // would be nested inside itself.
        settings.endGroup();
    }
    settings.setValue(joinedKey(parts) + QLatin1Char('/') + name, value);
    // Writes the change out now, so that the status read next covers the file access as well.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

} // namespace platform
