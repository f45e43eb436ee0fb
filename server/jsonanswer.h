#pragma once
#include "app/wiretypes.h"
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <string>
#include <vector>

// Writes the server's JSON answers straight into a byte string: no document tree, no
// intermediate UTF-8 copy of each value.
namespace JsonAnswer {
using Kind = WireType;

// How one result column is named in the answer and how its values are written.
struct Column
{
    Kind kind;
    int size = 0;
    int scale = 0;
};

void appendString(std::string &out, const QString &s);
void appendInteger(std::string &out, qint64 v);

// The columns of a result; on Firebird a blob column of text is told from a binary one by the
// catalogue of the database.
std::vector<Column> describeColumns(const QSqlDatabase &db, const QSqlRecord &rec, bool firebird);
// [{"name":..,"type":..,"size":..,"scale":..},...]
void appendFieldList(std::string &out, const QSqlRecord &rec, const std::vector<Column> &columns);
// The current row of the query as a JSON array.
void appendRow(std::string &out, const std::vector<Column> &columns, const QSqlQuery &q);
}
