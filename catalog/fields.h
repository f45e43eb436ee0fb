#pragma once
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QVariant>
#include <QVector>
#include <stdexcept>

enum class FieldType : quint8 {
    Integer,     // 32-bit
    BigInt,      // 64-bit
    Float,       // single precision
    Double,
    Numeric,     // fixed point, held as double
    String,      // variable length text
    FixedString, // CHAR(n): right-trimmed when read
    Date,
    Timestamp,
    Time,
    BlobText,
    Blob,
    Boolean,
};

QString fieldTypeName(FieldType t);
bool fieldTypeFromName(const QString &name, FieldType *t);
bool isTextType(FieldType t);
bool isRealType(FieldType t);    // Float, Double, Numeric
bool isIntegerType(FieldType t); // Integer, BigInt

struct FieldDef
{
    QString name;
    FieldType type = FieldType::String;
    int size = 0;             // characters for text
    int scale = 0;            // decimals for Numeric
    QString displayLabel;     // empty: the name
    bool readOnly = false;
    bool exportMark = false;  // chosen by the spreadsheet export
    bool currency = false;    // shown as money

    QString label() const { return displayLabel.isEmpty() ? name : displayLabel; }
};

using FieldDefs = QVector<FieldDef>;

// A field of a fixed list: its name, type and (for text) its size in characters.
FieldDef Field(const QString &name, FieldType type, int size = 0);

#include "app/dataerror.h"
