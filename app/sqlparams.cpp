/*
 * Rewrites named parameters by copying the text between Parameter tokens and putting a marker for
 * each, and trims a statement's end by plain character tests, without the lexer.
 */
#include "app/sqlparams.h"
#include "app/sqllexer.h"

PositionalSql ToPositional(const QString &sql)
{
    PositionalSql out;
    out.sql.reserve(sql.size());
    SqlLexer::Lexer lexer(sql);
    SqlLexer::Token t;
    qsizetype copied = 0;
    while (lexer.next(&t)) {
        if (t.kind != SqlLexer::Kind::Parameter)
            continue;
        out.sql += QStringView(sql).mid(copied, t.begin - copied);
        out.sql += QLatin1Char('?');
        // One name per marker, repeats included: "a = :x or b = :X" gives X, X.
        out.names << sql.mid(t.begin + 1, t.size() - 1).toUpper();
        copied = t.end;
    }
    out.sql += QStringView(sql).mid(copied);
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
    // Semicolons apart from each other go too: "select 1 ; ;" becomes "select 1".
    while (end > 0 && sql[end - 1] == QLatin1Char(';')) {
        --end;
        while (end > 0 && sql[end - 1].isSpace())
            --end;
    }
    return sql.left(end);
}
