#pragma once
#include <QString>

// Serial text of the system volume: 8 upper-case hex digits. On Linux the
// "volume" is the file system holding the root folder (its statvfs id).
QString NrSerie(const QString &Drive = QStringLiteral("C"));
