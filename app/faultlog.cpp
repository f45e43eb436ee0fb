#include "app/faultlog.h"
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr qint64 kMaxBytes = 1 << 20;

// One line per fault whatever the text holds: line breaks and other control characters are
// written as escapes, and a password inside an address (scheme://user:password@host) as ***.
QString oneLine(const QString &text)
{
    static const QRegularExpression password(QStringLiteral("(://[^/\\s:@]*:)[^/\\s@]*@"));
    QString clean = text;
    clean.replace(password, QStringLiteral("\\1***@"));
    QString out;
    out.reserve(clean.size());
    for (const QChar c : clean) {
        const char16_t u = c.unicode();
        if (u == '\\')
            out += QStringLiteral("\\\\");
        else if (u == '\n')
            out += QStringLiteral("\\n");
        else if (u == '\r')
            out += QStringLiteral("\\r");
        else if (u == '\t')
            out += QStringLiteral("\\t");
        else if (u < 0x20 || (u >= 0x7f && u < 0xa0) || u == 0x2028 || u == 0x2029)
            out += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}
}

namespace FaultLog {
QString path()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/ProdutosVerko/erros.log");
}

void write(const QString &text)
{
    const QString file = path();
    QDir().mkpath(QFileInfo(file).absolutePath());
    const QByteArray name = QFile::encodeName(file);
    struct stat st {};
    if (::stat(name.constData(), &st) == 0 && st.st_size > kMaxBytes)
        ::rename(name.constData(), (name + ".1").constData());
    const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    ::fchmod(fd, 0600);
    const QString program = QCoreApplication::instance() ? QCoreApplication::applicationName() : QStringLiteral("?");
    const QByteArray line = (QDateTime::currentDateTimeUtc().toString(Qt::ISODate) + QLatin1Char(' ') + program +
                             QStringLiteral("[%1]: ").arg(::getpid()) + oneLine(text) + QLatin1Char('\n'))
                                .toUtf8();
    // One write: lines of two programs at once never mix.
    qsizetype done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.constData() + done, size_t(line.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    ::close(fd);
}
}
