#pragma once
#include <QString>

// The token of the installation: VERKO_SERVER_TOKEN, or the owner-only file named by
// VERKO_SERVER_TOKEN_FILE. Empty when none; `refusal` then says which file was refused and why.
QString IntegrationServerToken(QString *refusal = nullptr);

// The scheme of the TCP-side connection from the INI value that asks for HTTPS: "http" only for an
// empty value or a plain no ("0", "N", "NAO", "NÃO", "NO", "FALSE"), "https" for anything else.
QString IntegrationServerScheme(const QString &httpsSetting);
