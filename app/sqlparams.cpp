#include "app/sqlparams.h"

namespace {
bool identStart(QChar c) { return c.isLetter() || c == QLatin1Char('_'); }
bool identPart(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$'); }
}

PositionalSql ToPositional(const QString &sql)
{
    PositionalSql out;
    out.sql.reserve(sql.size());
    const int n = sql.size();
    int i = 0;
    while (i < n) {
        const QChar c = sql[i];
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            const int start = i++;
            while (i < n) {
                if (sql[i] == c) {
                    if (i + 1 < n && sql[i + 1] == c) {
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                ++i;
            }
            out.sql += QStringView(sql).mid(start, i - start);
        } else if (c == QLatin1Char('-') && i + 1 < n && sql[i + 1] == QLatin1Char('-')) {
            const int start = i;
            while (i < n && sql[i] != QLatin1Char('\n'))
                ++i;
            out.sql += QStringView(sql).mid(start, i - start);
        } else if (c == QLatin1Char('/') && i + 1 < n && sql[i + 1] == QLatin1Char('*')) {
            const int start = i;
            const int end = sql.indexOf(QLatin1String("*/"), i + 2);
            i = end < 0 ? n : end + 2;
            out.sql += QStringView(sql).mid(start, i - start);
        } else if (c == QLatin1Char(':') && i + 1 < n && identStart(sql[i + 1])
                   && (i == 0 || sql[i - 1] != QLatin1Char(':'))) {
            int j = i + 1;
            while (j < n && identPart(sql[j]))
                ++j;
            out.names << sql.mid(i + 1, j - i - 1).toUpper();
            out.sql += QLatin1Char('?');
            i = j;
        } else {
            out.sql += c;
            ++i;
        }
    }
    return out;
}

QStringList ParameterNames(const QString &sql)
{
    QStringList names = ToPositional(sql).names;
    names.removeDuplicates();
    return names;
}

QString WithoutTrailingSemicolon(const QString &sql)
{
    int end = sql.size();
    while (end > 0 && sql[end - 1].isSpace())
        --end;
    while (end > 0 && sql[end - 1] == QLatin1Char(';')) {
        --end;
        while (end > 0 && sql[end - 1].isSpace())
            --end;
    }
    return sql.left(end);
}
