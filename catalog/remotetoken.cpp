// Where the client finds the integration server's token and scheme.
#include "catalog/remotetoken.h"
#include "catalog/localprovider.h"
#include <QFile>
#include <QStringList>

// The variable's own value wins over the file and is returned untrimmed. An empty result alone
// stops nothing: RemoteConnection::open throws only if refusal was filled in too, and otherwise
// goes on without a token.
QString IntegrationServerToken(QString *refusal)
{
    const QString token = qEnvironmentVariable("VERKO_SERVER_TOKEN");
    if (!token.isEmpty())
        return token;
    const QString file = qEnvironmentVariable("VERKO_SERVER_TOKEN_FILE");
    if (file.isEmpty())
        return QString();
    const QString why = SecretFileProblem(file);
    if (!why.isEmpty()) {
        if (refusal)
            *refusal = QStringLiteral("O arquivo do token do servidor de integração %1 foi recusado: %2").arg(file, why);
        return QString();
    }
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    // A newline at the end of the file would otherwise end up in the bearer header.
    return QString::fromUtf8(f.readAll()).trimmed();
}

QString IntegrationServerScheme(const QString &httpsSetting)
{
    static const QStringList no{QStringLiteral("0"), QStringLiteral("N"), QStringLiteral("NAO"), QStringLiteral("NÃO"),
                                QStringLiteral("NO"), QStringLiteral("FALSE")};
    const QString v = httpsSetting.trimmed().toUpper();
    // " não " becomes "NÃO" and gives http, while an unlisted word such as "talvez" gives https.
    return v.isEmpty() || no.contains(v) ? QStringLiteral("http") : QStringLiteral("https");
}
