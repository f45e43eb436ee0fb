// The words the user reads when a request to the integration server fails.
#include "catalog/remotetransport.h"

// Builds the whole message for one failed request. HTTP statuses are positive and the
// RemoteFailure values negative, so one switch can serve both without a clash.
// RemoteFailure::TimedOut has no case here: its words need the seconds waited and whether it was a
// write, so RemoteTimeoutText makes them, and a TimedOut passed here would get the general text of
// the default branch.
QString RemoteFailureText(int status, const QString &provider, const QString &baseUrl, const QString &technical)
{
    // What the user can do comes first; the server's own words (in English) stay below for support.
    const QString retry = QStringLiteral(" Tente de novo; se o erro se repetir, avise o suporte e informe o detalhe abaixo.");
    QString text;
    switch (status) {
    // The address is quoted as it was configured, so that the user can spot the typing error in
    // it.
    case RemoteFailure::BadAddress:
        text = QStringLiteral("O endereço do servidor de integração (\"%1\") não é válido. Corrija o endereço e a porta do "
                              "servidor na configuração do programa.").arg(baseUrl);
        break;
    // Repeating the request would not help with a certificate that could not be confirmed, so this
    // text leaves out the retry advice and names the configuration key to check.
    case RemoteFailure::Certificate:
        text = QStringLiteral("O servidor de integração em %1 apresentou um certificado que não pôde ser confirmado, e a "
                              "conexão foi recusada para proteger os dados. Confira se o endereço do servidor está certo e se "
                              "o arquivo de certificados da configuração (CASERVERSP) é o da empresa; se estiverem certos, "
                              "avise o suporte e informe o detalhe abaixo.").arg(baseUrl);
        break;
    case RemoteFailure::SecureConnection:
        text = QStringLiteral("Não foi possível abrir uma conexão segura (HTTPS) com o servidor de integração em %1. Confira "
                              "se o servidor usa HTTPS nesse endereço e porta; se não usar, corrija a configuração do "
                              "programa ou avise o suporte.").arg(baseUrl);
        break;
    case RemoteFailure::CaFile:
        text = QStringLiteral("O arquivo de certificados do servidor de integração não pôde ser lido. Corrija o caminho na "
                              "chave CASERVERSP da configuração do programa ou avise o suporte.");
        break;
    // HTTP 426 (Upgrade Required): the server answered but wants HTTPS. The cure lies in this
    // computer's configuration, so the text names the keys to change.
    case 426:
        text = QStringLiteral("O servidor de integração em %1 só aceita conexões seguras (HTTPS). Ative a conexão segura "
                              "na configuração do programa (HTTPSSERVERSP=S, ou um endereço https:// em WEBSERVICE).").arg(baseUrl);
        break;
    // No status came back, so the text can offer only the likely causes. A 429, further down, is
    // an explicit refusal and names the connection limit outright.
    case RemoteFailure::Dropped:
        text = QStringLiteral("O servidor de integração em %1 fechou a conexão antes de responder. Isso acontece quando este "
                              "computador já tem conexões demais abertas com o servidor, ou quando o servidor está sendo "
                              "reiniciado. Feche as janelas e tarefas do programa que não estiver usando e tente de novo em "
                              "instantes; se continuar, avise o suporte e informe o detalhe abaixo.").arg(baseUrl);
        break;
    // Must stay apart from the plain 503 below: here the server itself is full or restarting, and
    // blaming the database would send support to the wrong place.
    case RemoteFailure::Busy:
        text = QStringLiteral("O servidor de integração em %1 está ocupado ou sendo reiniciado e não aceitou o pedido agora. "
                              "Tente de novo em alguns segundos; se continuar, avise o suporte e informe o detalhe abaixo.")
                   .arg(baseUrl);
        break;
    case 429:
        text = QStringLiteral("O servidor de integração em %1 recusou a conexão: este computador já tem conexões demais abertas "
                              "com ele. Feche as janelas e tarefas do programa que não estiver usando e tente de novo; se "
                              "continuar, avise o suporte para conferir o limite de conexões por computador do servidor.")
                   .arg(baseUrl);
        break;
    case RemoteFailure::NoAnswer:
        text = QStringLiteral("Não foi possível falar com o servidor de integração em %1. Verifique se o servidor está "
                              "ligado e se este computador está na rede, e tente de novo.").arg(baseUrl);
        break;
    case RemoteFailure::Unreadable:
        text = QStringLiteral("O servidor de integração enviou uma resposta que não pôde ser lida.") + retry;
        break;
    case 401:
        text = QStringLiteral("O servidor de integração recusou o acesso deste computador: o token de acesso falta ou está "
                              "errado. Peça ao suporte para conferir o token do servidor de integração neste computador.");
        break;
    case 403:
        text = QStringLiteral("O serviço %1 do servidor de integração não permite esta operação.").arg(provider) + retry;
        break;
    case 404:
        // Both values go into one arg() call, which fills %1 and %2 in a single pass; a percent
        // sequence inside the address is then not taken for a place marker.
        text = QStringLiteral("O servidor de integração em %1 não oferece o serviço %2. Confira o endereço e a porta do "
                              "servidor na configuração do programa; se estiverem certos, avise o suporte.").arg(baseUrl, provider);
        break;
    // Body too large (413) and header fields too large (431) share one text, because the user's
    // way out is the same: ask for less.
    case 413:
    case 431:
        text = QStringLiteral("O pedido é grande demais para o servidor de integração. Escolha menos itens ou uma pesquisa "
                              "menor e tente de novo.");
        break;
    // Reached by a 503 that the caller has not turned into RemoteFailure::Busy; the caller has to
    // make that distinction before calling, since only the status arrives here.
    case 503:
        text = QStringLiteral("O servidor de integração está sem acesso ao banco de dados no momento. Tente de novo em "
                              "alguns minutos; se continuar, avise o suporte e informe o detalhe abaixo.");
        break;
    // Here the server did answer and reported the timeout itself, unlike RemoteTimeoutText, where
    // nothing arrived within the deadline.
    case 504:
        text = QStringLiteral("O servidor de integração demorou demais e cancelou a operação. Tente uma pesquisa menor; "
                              "se continuar, avise o suporte e informe o detalhe abaixo.");
        break;
    // Any status without words of its own, such as 500, ends here, so text is filled on each path.
    default:
        text = QStringLiteral("O servidor de integração não conseguiu atender o pedido do serviço %1.").arg(provider) + retry;
    }
    // Several texts above point to the detail "abaixo", so this part must stay last. It is joined
    // with + and not through arg(), so percent signs in the technical words are kept as they are.
    return text + QStringLiteral("\n\nDetalhe técnico: ") + technical;
}

// A read with the default deadline says "não respondeu em 20 s" and advises trying again. The
// caller must pass `write` correctly, because it decides whether the user is told that repeating
// is fine.
QString RemoteTimeoutText(const QString &baseUrl, int seconds, bool write, const QString &technical)
{
    QString text = QStringLiteral("O servidor de integração em %1 não respondeu em %2 s: a rede até ele pode ter caído, "
                                  "ou ele está parado ou sobrecarregado.")
                       .arg(baseUrl)
                       .arg(seconds);
    // After a write the silence proves nothing: the server may have finished it and only the
    // answer been lost. Repeating it blindly could record the operation twice, so the user is told
    // to check first.
    text += write ? QStringLiteral(" Não se sabe se ele concluiu a gravação: confira o resultado antes de repetir a "
                                   "operação; se continuar, avise o suporte e informe o detalhe abaixo.")
                  : QStringLiteral(" Verifique a rede e tente de novo; se continuar, avise o suporte e informe o detalhe "
                                   "abaixo.");
    return text + QStringLiteral("\n\nDetalhe técnico: ") + technical;
}
