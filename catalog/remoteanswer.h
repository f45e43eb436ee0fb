#pragma once
#include "catalog/provider.h"
#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <memory>
#include <vector>

// Reads the answer to "open" as its bytes arrive: the field list first, then each row straight
// into the compact row store's encoding, with the same conversions as RemoteProvider::open. Strict:
// anything but that layout (a cut answer, bad escapes, rows before the fields, text after the end)
// is an unreadable answer.
class RemoteAnswerReader
{
public:
    // When out.fields is set already, each column lands in the field of the same name.
    RemoteAnswerReader(const QString &provider, ResultTable &out);
    ~RemoteAnswerReader();
    // Takes the next bytes and appends the rows they complete. Throws DataError (the text of an
    // unreadable answer).
    void feed(const char *data, size_t size, std::vector<QByteArray> &rows);
    bool fieldsKnown() const;
    // Throws DataError unless the whole answer was read.
    void finish() const;

private:
    struct State;
    std::unique_ptr<State> m;
};

// The JSON object of a whole answer (to "execute"); an answer that is not one throws DataError (the
// text of an unreadable answer).
QJsonObject ParseRemoteAnswer(const QByteArray &answer, const QString &provider);
