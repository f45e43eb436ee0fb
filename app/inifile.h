#pragma once
#include <QString>
#include <stdexcept>

// Private-profile style INI access, one key per call. Section and key names
// compare case-insensitively; values come back exactly as stored.
namespace IniFile {
// Empty text when the file, the section or the key is missing. Creates nothing.
QString read(const QString &path, const QString &section, const QString &key);
// Writes one key, keeping every other line. Creates the file when its folder
// exists; throws IniWriteError("Unable to write to <path>") otherwise.
void write(const QString &path, const QString &section, const QString &key, const QString &value);
}

class IniWriteError : public std::runtime_error
{
public:
    explicit IniWriteError(const QString &message) : std::runtime_error(message.toStdString()) {}
};
