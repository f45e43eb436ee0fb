/*
 * Turns a Firebird error into a Portuguese message that tells the user what happened and what to
 * do. Classify sorts the error into a Fault from its SQL code, reading the English text where one
 * code covers several situations. Message picks the sentence for that Fault, adds details cut from
 * the same text, such as a key or a column, and ends with the database's own words. The phrases
 * and patterns depend on the wording of the server's messages.
 */
#include "catalog/firebirderrors.h"
#include "catalog/localprovider.h"
#include <QRegularExpression>
#include <QSqlError>

namespace FirebirdErrors {

namespace {
bool has(const QString &text, const char *words) { return text.contains(QLatin1String(words), Qt::CaseInsensitive); }

// The database's own piece after `pattern`'s first group, or empty.
QString piece(const QString &text, const char *pattern)
{
    // Without a match the result is empty, and the callers then leave the detail out of their
    // sentence.
    const QRegularExpressionMatch m = QRegularExpression(QLatin1String(pattern)).match(text);
    return m.hasMatch() ? m.captured(1).trimmed() : QString();
}

// "("NOME" = 'IPE')" as the user reads it: NOME = 'IPE'.
QString keyValue(const QString &text)
{
    // The greedy group runs to the last parenthesis of the text, so a value may contain its own:
    // ("NOME" = 'TUBO (2M)') gives NOME = 'TUBO (2M)'.
    QString v = piece(text, R"(Problematic key value is \((.*)\)\s*$)");
    v.remove(QLatin1Char('"'));
    return v;
}

// Starts with a blank because it is appended to a finished sentence.
const QString kRetry = QStringLiteral(" Tente de novo; se o erro se repetir, avise o suporte e informe o detalhe abaixo.");
}

bool SaysConnectionLost(const QString &text)
{
    static const char *const signs[] = {
        "connection shutdown", "connection lost", "database shutdown", "unable to complete network request",
        "error reading data from the connection", "error writing data to the connection",
        "invalid database handle", "connection rejected by remote interface", "lost connection"};
    // One phrase anywhere in the text is enough, in upper or lower case.
    for (const char *sign : signs)
        if (has(text, sign))
            return true;
    return false;
}

Fault Classify(const QString &nativeCode, const QString &text)
{
    bool ok = false;
    const int code = nativeCode.trimmed().toInt(&ok);
    // The text is tested before the code, because a lost connection can be reported with another
    // code or with none. An empty code with "connection shutdown" is still ConnectionLost.
    if (SaysConnectionLost(text))
        return Fault::ConnectionLost;
    if (!ok)
        return Fault::Other;
    switch (code) {
    case -913:
        return Fault::Conflict;
    case -901:
        // -901 is a general code shared by many errors, so only the text can show that it is a
        // conflict between transactions.
        if (has(text, "lock conflict") || has(text, "lock time-out") || has(text, "update conflicts") || has(text, "deadlock"))
            return Fault::Conflict;
        return Fault::Other;
    case -803:
        return Fault::Duplicate;
    case -530:
        // Both sides of a foreign key give -530: changing or deleting a row still in use, or
        // naming a row that does not exist. Only the first has this phrase.
        return has(text, "references are present") ? Fault::ReferencedRow : Fault::MissingReference;
    case -625:
        return Fault::MissingValue;
    case -297:
        return Fault::RuleBroken;
    // -802 covers truncated text as well as arithmetic errors. What matches neither phrase counts
    // as a number out of range.
    case -802:
        if (has(text, "string right truncation"))
            return Fault::TextTooLong;
        if (has(text, "divide by zero"))
            return Fault::DivideByZero;
        return Fault::NumberOutOfRange;
    case -413:
        return Fault::Conversion;
    case -902:
        // Unlike -901, this code decides by itself, whatever the text says.
        return Fault::ConnectionLost;
    case -551:
        return Fault::NoPermission;
    case -204:
        return has(text, "Table unknown") ? Fault::TableUnknown : Fault::Other;
    case -206:
        return Fault::ColumnUnknown;
    case -836:
        return Fault::Refused;
    default:
        return Fault::Other;
    }
}

QString Message(const QString &nativeCode, const QString &databaseText)
{
    const QString text = databaseText.trimmed();
    QString shown;
    // There is no default: a new Fault needs its own case, or the message would begin with the
    // technical detail.
    switch (Classify(nativeCode, text)) {
    case Fault::Conflict:
        shown = QStringLiteral("Outro usuário está alterando os mesmos dados neste momento, e a operação não foi concluída. "
                               "Aguarde alguns instantes e tente de novo.");
        break;
    case Fault::Duplicate: {
        const QString key = keyValue(text);
        // The parenthesis appears only when a key was found, so the sentence reads well either
        // way.
        shown = QStringLiteral("Já existe no cadastro um registro com este valor, que não pode se repetir")
              + (key.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(key))
              + QStringLiteral(". Informe outro valor ou use o registro que já existe.");
        break;
    }
    case Fault::MissingReference: {
        const QString key = keyValue(text);
        shown = QStringLiteral("Um código informado não existe no cadastro")
              + (key.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(key))
              + QStringLiteral(": ele pode ter sido excluído por outro usuário. Escolha-o de novo na lista e tente outra vez.");
        break;
    }
    case Fault::ReferencedRow:
        shown = QStringLiteral("Este registro não pode ser excluído nem ter o código alterado, porque outros registros do "
                               "cadastro o usam. Altere antes os registros que o usam.");
        break;
    case Fault::MissingValue: {
        // Takes the second quoted name: column "PRODUTOS"."NOME" gives NOME. The pattern itself
        // contains a parenthesis followed by a quote, which would end a plain raw string, hence
        // the `re` delimiter.
        const QString column = piece(text, R"re(column\s+"[^"]*"\."([^"]*)")re");
        shown = QStringLiteral("Falta preencher um campo obrigatório")
              + (column.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(column))
              + QStringLiteral(". Preencha-o e tente de novo.");
        break;
    }
    case Fault::RuleBroken:
        shown = QStringLiteral("Um valor informado não é aceito pelas regras do cadastro. Confira os valores e tente de novo.");
        break;
    case Fault::TextTooLong: {
        // Only the first number is taken: "expected length 40, actual 52" says that 40 characters
        // fit.
        const QString length = piece(text, R"(expected length (\d+))");
        shown = QStringLiteral("Um texto informado é mais longo do que o campo aceita")
              + (length.isEmpty() ? QString() : QStringLiteral(" (cabem %1 caracteres)").arg(length))
              + QStringLiteral(". Encurte o texto e tente de novo.");
        break;
    }
    case Fault::NumberOutOfRange:
        shown = QStringLiteral("Um número informado é grande demais para o campo. Confira o valor e tente de novo.");
        break;
    case Fault::DivideByZero:
        shown = QStringLiteral("Uma conta da operação dividiria por zero. Confira os valores usados (um fator, um consumo ou "
                               "uma quantidade igual a zero) e tente de novo.");
        break;
    case Fault::Conversion:
        shown = QStringLiteral("Um valor informado não é do tipo que o campo aceita (por exemplo, um texto onde se espera um "
                               "número ou uma data). Confira o valor e tente de novo.");
        break;
    case Fault::ConnectionLost:
        // The same words whichever layer notices the loss first.
        shown = LocalConnection::LostMessage;
        break;
    case Fault::NoPermission:
        shown = QStringLiteral("O usuário do banco de dados não tem permissão para esta operação. Peça ao administrador do "
                               "banco de dados para conceder a permissão.");
        break;
    case Fault::TableUnknown:
        shown = QStringLiteral("O banco de dados do catálogo não tem uma tabela que o programa usa: ele pode ser de outra versão. "
                               "Avise o suporte para atualizar o banco de dados e informe o detalhe abaixo.");
        break;
    case Fault::ColumnUnknown:
        shown = QStringLiteral("O banco de dados do catálogo não tem um campo que o programa usa: ele pode ser de outra versão. "
                               "Avise o suporte para atualizar o banco de dados e informe o detalhe abaixo.");
        break;
    case Fault::Refused: {
        // "exception 1 - E_NAME - the message - At trigger ...": the message is the catalogue's own.
        const QStringList parts = text.split(QStringLiteral(" - "));
        // With fewer than three parts there is no message to quote, and the sentence goes without
        // it.
        const QString own = parts.size() >= 3 ? parts[2].trimmed() : QString();
        shown = QStringLiteral("O banco de dados do catálogo recusou a operação")
              + (own.isEmpty() ? QString() : QStringLiteral(": ") + own)
              + QStringLiteral(". Confira os dados; se não souber o motivo, avise o suporte e informe o detalhe abaixo.");
        break;
    }
    case Fault::Other:
        shown = QStringLiteral("O banco de dados do catálogo recusou a operação.") + kRetry;
        break;
    }
    // The original text goes along for each Fault, so support can see what the friendly sentence
    // leaves out.
    return shown + QStringLiteral("\n\nDetalhe técnico: ") + text;
}

QString Message(const QSqlError &e)
{
    // The database's text alone is preferred, because e.text() also carries the driver's words. It
    // serves only when the database gave none.
    const QString db = e.databaseText().trimmed();
    return Message(e.nativeErrorCode(), db.isEmpty() ? e.text().trimmed() : db);
}

} // namespace FirebirdErrors
