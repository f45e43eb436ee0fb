#pragma once
#include <QString>
#include <stdexcept>

// Errors of the data layer, the database and the remote server, with the message to show. It lives here,
// below the data layer, so the window-side action wrapper can tell it from internal faults.
class DataError : public std::runtime_error
{
public:
    explicit DataError(const QString &message, const QString &detail = QString())
        : std::runtime_error(message.toStdString()), m_detail(detail)
    {
    }
    QString message() const { return QString::fromStdString(what()); }
    // The database's own words for a failed statement, when the message came from one; else empty.
    QString detail() const { return m_detail; }

private:
    QString m_detail;
};
