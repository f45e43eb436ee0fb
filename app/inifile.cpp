#include "app/inifile.h"
#include <QFile>
#include <QSaveFile>
#include <QStringList>

namespace {
QStringList readLines(const QString &path, bool *exists)
{
    QFile f(path);
    *exists = f.exists();
    if (!*exists || !f.open(QIODevice::ReadOnly))
        return {};
    QString text = QString::fromUtf8(f.readAll());
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

bool isSection(const QString &line, QString *name)
{
    const QString t = line.trimmed();
    if (t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']'))) {
        *name = t.mid(1, t.size() - 2).trimmed();
        return true;
    }
    return false;
}

// Key name of a "key=value" line, or a null string.
QString keyOf(const QString &line, QString *value)
{
    const int eq = line.indexOf(QLatin1Char('='));
    if (eq <= 0 || line.trimmed().startsWith(QLatin1Char(';')))
        return QString();
    if (value)
        *value = line.mid(eq + 1);
    return line.left(eq).trimmed();
}
}

namespace IniFile {
QString read(const QString &path, const QString &section, const QString &key)
{
    bool exists = false;
    const QStringList lines = readLines(path, &exists);
    bool inSection = false;
    for (const QString &line : lines) {
        QString name;
        if (isSection(line, &name)) {
            inSection = name.compare(section, Qt::CaseInsensitive) == 0;
            continue;
        }
        QString value;
        if (inSection && keyOf(line, &value).compare(key, Qt::CaseInsensitive) == 0)
            return value;
    }
    return QString(QLatin1String(""));
}

void write(const QString &path, const QString &section, const QString &key, const QString &value)
{
    bool exists = false;
    QStringList lines = readLines(path, &exists);
    int sectionLine = -1, insertAt = -1, keyLine = -1;
    for (int i = 0; i < lines.size(); ++i) {
        QString name;
        if (isSection(lines[i], &name)) {
            if (sectionLine >= 0 && insertAt < 0)
                insertAt = i;
            if (sectionLine < 0 && name.compare(section, Qt::CaseInsensitive) == 0)
                sectionLine = i;
            continue;
        }
        if (sectionLine >= 0 && insertAt < 0 && keyLine < 0
            && keyOf(lines[i], nullptr).compare(key, Qt::CaseInsensitive) == 0)
            keyLine = i;
    }
    const QString entry = key + QLatin1Char('=') + value;
    if (keyLine >= 0) {
        lines[keyLine] = entry;
    } else if (sectionLine >= 0) {
        int at = insertAt < 0 ? lines.size() : insertAt;
        while (at > sectionLine + 1 && lines[at - 1].trimmed().isEmpty())
            --at;
        lines.insert(at, entry);
    } else {
        lines << QLatin1Char('[') + section + QLatin1Char(']') << entry;
    }
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) // also fails when the folder is missing
        throw IniWriteError(QStringLiteral("Unable to write to ") + path);
    f.write((lines.join(QLatin1String("\r\n")) + QLatin1String("\r\n")).toUtf8());
    if (!f.commit())
        throw IniWriteError(QStringLiteral("Unable to write to ") + path);
}
}
