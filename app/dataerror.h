#pragma once
#include <QString>
#include <stdexcept>

// Errors of the data layer, the database and the remote server, with the message to show. It lives here,
// below the data layer, so the window-side action wrapper can tell it from internal faults.
class DataError : public std::runtime_error
{
public:
    explicit DataError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};
