#include "app/ufuncwin.h"
#include <sys/statvfs.h>

QString NrSerie(const QString &Drive)
{
    Q_UNUSED(Drive); // one root on this platform; the drive letter names nothing
    struct statvfs st {};
    quint32 serial = 0;
    if (statvfs("/", &st) == 0)
        serial = static_cast<quint32>(st.f_fsid & 0xFFFFFFFFu);
    return QStringLiteral("%1").arg(serial, 8, 16, QLatin1Char('0')).toUpper();
}
