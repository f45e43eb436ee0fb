/*
 * Reads SELECT results through Firebird's own interface into a ResultTable, and tests whether rows
 * are held by another transaction. fetch() attaches when needed, prepares the statement in a
 * transaction of its own, fills the input message from the named parameters, plans where each
 * column goes and turns the fetched messages into rows, which are kept or handed to a sink in
 * batches. What it cannot serve comes back as NotHandled before the cursor opens. rowsFree() uses
 * the same attachment and parameter code but keeps its prepared statements between calls. Engine
 * errors end in fail(), which throws in each of its branches. A lock guards the attachment's
 * pointer, because a cancel may come from another thread.
 */
#include "catalog/nativefetch.h"
#include "app/sqlparams.h"
#include "catalog/firebirderrors.h"
#include "catalog/localprovider.h"
#include <QFile>
#include <QStringList>
#include <cmath>
#include <cstring>
#include <firebird/Interface.h>
#include <ibase.h>

using namespace Firebird;

namespace {
IMaster *master()
{
    // Fetched on first use and kept; C++ makes the initialisation of a local static safe between
    // threads.
    static IMaster *const m = fb_get_master_interface();
    return m;
}

// A status for one call sequence; errors surface as FbException.
struct Status
{
    // Declared before the wrapper, which is built on it: members are initialised in this order.
    IStatus *raw = master()->getStatus();
    ThrowStatusWrapper wrap{raw};
    ~Status() { raw->dispose(); }
    // Lets calls take `&st` and get the wrapper that throws, so no call site has to test the
    // status by hand.
    ThrowStatusWrapper *operator&() { return &wrap; }
};

// Joins the engine's lines into one: "Dynamic SQL Error" followed by "-SQL error code = -104"
// becomes "Dynamic SQL Error - SQL error code = -104".
QString statusText(IStatus *status)
{
    char buf[4096];
    master()->getUtilInterface()->formatStatus(buf, sizeof buf, status);
    // One line, its parts joined as the Qt driver joins the database's text.
    QStringList parts;
    for (QString line : QString::fromUtf8(buf).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        line = line.trimmed();
        if (line.startsWith(QLatin1Char('-')))
            line.remove(0, 1);
        parts << line;
    }
    return parts.join(QStringLiteral(" - "));
}

// ISC dates count days from 17 Nov 1858 (Julian day 2400001); times are in 1/10000 s.
constexpr qint64 kJulianOffset = 2400001;

// Other covers the types that nothing here reads; such a column is left unset, as a null one is.
enum class Kind { Text, Varying, Short, Long, Int64, Float, Double, Date, Time, Timestamp, Blob, Boolean, Other };

Kind kindOf(unsigned type)
{
    // The lowest bit only says that the column may be null: 449 is a nullable SQL_VARYING (448),
    // and both must give the same kind.
    switch (type & ~1u) {
    case SQL_TEXT: return Kind::Text;
    case SQL_VARYING: return Kind::Varying;
    case SQL_SHORT: return Kind::Short;
    case SQL_LONG: return Kind::Long;
    case SQL_INT64: return Kind::Int64;
    case SQL_FLOAT: return Kind::Float;
    case SQL_DOUBLE:
    case SQL_D_FLOAT: return Kind::Double;
    case SQL_TYPE_DATE: return Kind::Date;
    case SQL_TYPE_TIME: return Kind::Time;
    case SQL_TIMESTAMP: return Kind::Timestamp;
    case SQL_BLOB: return Kind::Blob;
    case SQL_BOOLEAN: return Kind::Boolean;
    default: return Kind::Other;
    }
}

// The field type the Qt driver gives the same column, so both paths describe a result alike.
FieldType fieldTypeOf(Kind k, int scale)
{
    // A scaled number arrives as an integer with a negative scale: NUMERIC(9,2) comes as a Long of
    // scale -2 and becomes Double, while a plain INTEGER has scale 0 and stays Integer.
    switch (k) {
    case Kind::Short:
    case Kind::Long: return scale < 0 ? FieldType::Double : FieldType::Integer;
    case Kind::Int64: return scale < 0 ? FieldType::Double : FieldType::BigInt;
    case Kind::Float: // the Qt driver widens FLOAT to double
    case Kind::Double: return FieldType::Double;
    case Kind::Date: return FieldType::Date;
    case Kind::Time: return FieldType::Time;
    case Kind::Timestamp: return FieldType::Timestamp;
    case Kind::Blob: return FieldType::Blob;
    case Kind::Boolean: return FieldType::Boolean;
    case Kind::Text: return FieldType::FixedString;
    default: return FieldType::String;
    }
}

// The plan for one result column, worked out once per statement and used for every row. The
// offsets are byte positions in the fetched message.
struct Column
{
    Kind kind;
    unsigned offset;
    unsigned nullOffset;
    unsigned length;
    int scale;
    double factor;     // 10^scale, for scaled integers
    int target;        // field index, -1: not kept
    FieldType type;    // of the target field
};

// Copies the bytes instead of casting the pointer, so a value may lie at any offset of the message
// whatever its alignment.
template <typename T> T read(const unsigned char *p)
{
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

template <typename T> void write(unsigned char *p, T v) { std::memcpy(p, &v, sizeof(T)); }

QDate iscDate(qint32 d) { return QDate::fromJulianDay(d + kJulianOffset); }
// A day has 864000000 units, and the remainder keeps the value within one. Noon is 432000000
// units, which gives 43200000 ms; the tenths of a millisecond are dropped.
QTime iscTime(quint32 t) { return QTime::fromMSecsSinceStartOfDay(int((t % 864000000u) / 10)); }

// Length of the longest prefix of `u` within `max` bytes that does not cut a UTF-8 character.
int utf8Prefix(const QByteArray &u, int max)
{
    if (u.size() <= max)
        return int(u.size());
    int n = max;
    // Steps back while the first byte left out is the continuation of a character. "aé" is 61 C3
    // A9: with room for 2 bytes, A9 would be cut off, so n falls to 1 and only "a" is kept.
    while (n > 0 && (uchar(u[n]) & 0xC0) == 0x80)
        --n;
    return n;
}

// Fills one parameter slot from its value, converted by the type the statement expects
// (as the Qt driver does): false when the type cannot be filled here.
bool fillParam(unsigned char *msg, unsigned type, unsigned length, int scale, unsigned offset, unsigned nullOffset,
               const QVariant &v)
{
    unsigned char *p = msg + offset;
    const bool null = !v.isValid() || v.isNull();
    // -1 in the indicator marks a null and 0 a value. For a null, the value's own bytes are not
    // written.
    write<qint16>(msg + nullOffset, null ? -1 : 0);
    if (null)
        return true;
    auto scaled = [&](auto integral) -> decltype(integral) {
        using T = decltype(integral);
        // A scaled parameter is sent as a whole number: 15.79 at scale -2 is multiplied by 100 and
        // rounded to 1579. Without the 0.5, a product that falls just under the whole number would
        // lose a unit.
        if (scale < 0)
            return T(std::floor(0.5 + v.toDouble() * std::pow(10.0, -scale)));
        return T(v.toLongLong());
    };
    switch (type & ~1u) {
    case SQL_SHORT: write<qint16>(p, scaled(qint16(0))); return true;
    case SQL_LONG: write<qint32>(p, scaled(qint32(0))); return true;
    case SQL_INT64: write<qint64>(p, scaled(qint64(0))); return true;
    case SQL_FLOAT: write<float>(p, float(v.toDouble())); return true;
    case SQL_DOUBLE:
    case SQL_D_FLOAT: write<double>(p, v.toDouble()); return true;
    case SQL_BOOLEAN: *p = v.toBool() ? 1 : 0; return true;
    case SQL_TYPE_DATE: {
        const QDate d = v.typeId() == QMetaType::QDateTime ? v.toDateTime().date() : v.toDate();
        // A value that does not convert to a date is sent as null instead of being refused; times
        // and timestamps below do the same.
        if (!d.isValid())
            write<qint16>(msg + nullOffset, -1);
        else
            write<qint32>(p, qint32(d.toJulianDay() - kJulianOffset));
        return true;
    }
    case SQL_TYPE_TIME: {
        const QTime t = v.toTime();
        if (!t.isValid())
            write<qint16>(msg + nullOffset, -1);
        else
            write<quint32>(p, quint32(t.msecsSinceStartOfDay()) * 10u);
        return true;
    }
    case SQL_TIMESTAMP: {
        // A plain date is given midnight explicitly.
        const QDateTime dt = v.typeId() == QMetaType::QDate ? QDateTime(v.toDate(), QTime(0, 0)) : v.toDateTime();
        if (!dt.isValid()) {
            write<qint16>(msg + nullOffset, -1);
        } else {
            // A timestamp is two 4-byte halves: the days first, then the time of day in 1/10000 s,
            // hence the factor 10 from milliseconds.
            write<qint32>(p, qint32(dt.date().toJulianDay() - kJulianOffset));
            write<quint32>(p + 4, quint32(dt.time().msecsSinceStartOfDay()) * 10u);
        }
        return true;
    }
    case SQL_TEXT:
    case SQL_VARYING: {
        // A byte array goes as it is; anything else is sent as the UTF-8 of its text, the
        // character set the attachment asks for.
        const QByteArray u = v.typeId() == QMetaType::QByteArray ? v.toByteArray() : v.toString().toUtf8();
        // Longer text is cut to the parameter's size, as the Qt driver does.
        const int n = utf8Prefix(u, int(length));
        // VARCHAR is a 2-byte length followed by the bytes. CHAR has no length of its own, so the
        // rest of the slot is filled with blanks.
        if ((type & ~1u) == SQL_VARYING) {
            write<quint16>(p, quint16(n));
            std::memcpy(p + 2, u.constData(), size_t(n));
        } else {
            std::memcpy(p, u.constData(), size_t(n));
            std::memset(p + n, ' ', length - unsigned(n));
        }
        return true;
    }
    default:
        // Types without a case, blobs among them, make fetch() answer NotHandled and rowsFree()
        // throw.
        return false;
    }
}

void putText(RowBuilder &b, const Column &c, const char *data, int size)
{
    // The column and its field may differ in type when the caller described the fields beforehand.
    // Bytes go straight into text and blob fields; other fields are given a variant to convert.
    if (isTextType(c.type) || c.type == FieldType::Blob)
        b.setUtf8(c.target, data, size);
    else
        b.setVariant(c.target, QString::fromUtf8(data, size));
}

// `wide` matters only for a field that is neither whole, boolean nor real: a BIGINT then keeps its
// 64 bits in the variant, and the narrower types go as int.
void putInteger(RowBuilder &b, const Column &c, qint64 v, bool wide)
{
    if (isIntegerType(c.type) || c.type == FieldType::Boolean)
        b.setInt(c.target, v);
    else if (isRealType(c.type))
        b.setReal(c.target, double(v));
    else
        b.setVariant(c.target, wide ? QVariant(qlonglong(v)) : QVariant(int(v)));
}

void putReal(RowBuilder &b, const Column &c, double v)
{
    if (isRealType(c.type))
        b.setReal(c.target, v);
    else
        b.setVariant(c.target, QVariant(v));
}

// A SMALLINT, INTEGER or BIGINT: a whole number, or with a scale the NUMERIC it stores.
void putWhole(RowBuilder &b, const Column &c, qint64 v, bool wide)
{
    // The inverse of the scaling in fillParam(): a stored 1579 with factor 0.01 is read as 15.79.
    if (c.scale < 0)
        putReal(b, c, double(v) * c.factor);
    else
        putInteger(b, c, v, wide);
}

// Every release in one place, also after an error half-way.
struct Handles
{
    // Null means not held. In Firebird's interface a successful close, free, commit or rollback
    // also releases the object, so after such a call the field must be set to null or it would be
    // released twice.
    ITransaction *tra = nullptr;
    IStatement *stmt = nullptr;
    IResultSet *rs = nullptr;
    IMessageMetadata *inMeta = nullptr;
    IMessageMetadata *outMeta = nullptr;
    ~Handles()
    {
        // Cursor, then statement, then transaction: each goes before what it depends on.
        if (rs)
            rs->release();
        if (stmt)
            stmt->release();
        if (inMeta)
            inMeta->release();
        if (outMeta)
            outMeta->release();
        if (tra) {
            IStatus *raw = master()->getStatus();
            CheckStatusWrapper st(raw);
            // Uses a status that does not throw, since this runs in a destructor and perhaps
            // during another error. A rollback that succeeds releases the transaction; one that
            // fails leaves that to the line below.
            tra->rollback(&st);
            if (st.getState() & IStatus::STATE_ERRORS)
                tra->release();
            raw->dispose();
        }
    }
};

// The input message: each parameter in the type the statement gives it. False when one cannot be
// given that way; the Qt driver then runs the statement.
bool fillParams(Status &st, IMessageMetadata *inMeta, const QStringList &names, const Params &params,
                std::vector<unsigned char> &inMsg)
{
    const unsigned inCount = inMeta->getCount(&st);
    // Zeroed, so the bytes of a null slot are defined; the extra bytes keep the buffer from being
    // empty for a statement without parameters.
    inMsg.assign(inMeta->getMessageLength(&st) + 8, 0);
    for (unsigned i = 0; i < inCount; ++i)
        if (!fillParam(inMsg.data(), inMeta->getType(&st, i), inMeta->getLength(&st, i), inMeta->getScale(&st, i),
                       inMeta->getOffset(&st, i), inMeta->getNullOffset(&st, i), params.value(names[int(i)])))
            return false;
    return true;
}

// Where each result column goes: into a field it describes when `out` has none yet, else into the
// field of its name (none: skipped).
std::vector<Column> describeResult(Status &st, IMessageMetadata *outMeta, ResultTable &out)
{
    const unsigned n = outMeta->getCount(&st);
    std::vector<Column> cols(n);
    // Decided once, before the loop adds fields: tested inside it, the second column would already
    // find the list filled.
    const bool describe = out.fields.isEmpty();
    for (unsigned i = 0; i < n; ++i) {
        Column &c = cols[i];
        c.kind = kindOf(outMeta->getType(&st, i));
        c.offset = outMeta->getOffset(&st, i);
        c.nullOffset = outMeta->getNullOffset(&st, i);
        c.length = outMeta->getLength(&st, i);
        c.scale = outMeta->getScale(&st, i);
        // Scale -2 gives 0.01, and scale 0 gives 1.
        c.factor = std::pow(10.0, c.scale);
        const QString name = QString::fromUtf8(outMeta->getAlias(&st, i)).simplified();
        c.target = -1;
        if (describe) {
            FieldDef d;
            d.name = name.toUpper();
            d.type = fieldTypeOf(c.kind, c.scale);
            d.size = isTextType(d.type) ? int(c.length) : 0;
            // Firebird counts the scale downwards and the field upwards: -2 is stored as 2.
            d.scale = qAbs(c.scale);
            out.fields << d;
            c.target = int(i);
        } else {
            for (int j = 0; j < out.fields.size(); ++j)
                if (out.fields[j].name.compare(name, Qt::CaseInsensitive) == 0) {
                    // The first field of that name takes the column.
                    c.target = j;
                    break;
                }
        }
        // Left unset for a skipped column, so `type` may be read only after `target` has been
        // tested, as putRow() does.
        if (c.target >= 0)
            c.type = out.fields[c.target].type;
    }
    return cols;
}

// A blob's whole content into `blob`.
void readBlob(Status &st, IAttachment *att, ITransaction *tra, ISC_QUAD id, QByteArray &blob)
{
    // The caller's buffer is used again for each blob, so what the last one left is cleared first.
    blob.clear();
    IBlob *bl = att->openBlob(&st, tra, &id, 0, nullptr);
    try {
        char seg[16384];
        unsigned got = 0;
        for (;;) {
            // A segment longer than the buffer comes in several pieces, each with its own length
            // in `got`. They are appended alike, and only the no-data answer ends the loop.
            const int r = bl->getSegment(&st, sizeof seg, seg, &got);
            if (r == IStatus::RESULT_NO_DATA)
                break;
            blob.append(seg, int(got));
        }
        bl->close(&st);
    } catch (...) {
        // A close that succeeds releases the blob; on any error before that, it is released here
        // and the error goes on.
        bl->release();
        throw;
    }
}

// The values of one fetched message `m` into the row `b` builds.
void putRow(Status &st, IAttachment *att, ITransaction *tra, const std::vector<Column> &cols, const unsigned char *m,
            RowBuilder &b, QByteArray &blob)
{
    for (const Column &c : cols) {
        // A null column is not written at all, so its field stays as the builder starts it.
        if (c.target < 0 || read<qint16>(m + c.nullOffset) != 0)
            continue;
        const unsigned char *v = m + c.offset;
        switch (c.kind) {
        case Kind::Text: {
            // CHAR comes padded to its full length: "AB" in a CHAR(5) arrives with three blanks,
            // which are dropped. A value of blanks alone becomes empty text, not null.
            int len = int(c.length);
            while (len > 0 && v[len - 1] == ' ')
                --len;
            putText(b, c, reinterpret_cast<const char *>(v), len);
            break;
        }
        case Kind::Varying:
            // The first two bytes are the length. Blanks at the end of a VARCHAR are part of the
            // value and stay.
            putText(b, c, reinterpret_cast<const char *>(v + 2), read<quint16>(v));
            break;
        case Kind::Short:
            putWhole(b, c, read<qint16>(v), false);
            break;
        case Kind::Long:
            putWhole(b, c, read<qint32>(v), false);
            break;
        case Kind::Int64:
            putWhole(b, c, read<qint64>(v), true);
            break;
        case Kind::Float:
            putReal(b, c, double(read<float>(v)));
            break;
        case Kind::Double:
            putReal(b, c, read<double>(v));
            break;
        case Kind::Date:
            if (c.type == FieldType::Date || c.type == FieldType::Timestamp)
                b.setDate(c.target, iscDate(read<qint32>(v)));
            else
                b.setVariant(c.target, iscDate(read<qint32>(v)));
            break;
        case Kind::Time:
            if (c.type == FieldType::Time)
                b.setTime(c.target, iscTime(read<quint32>(v)));
            else
                b.setVariant(c.target, iscTime(read<quint32>(v)));
            break;
        case Kind::Timestamp: {
            const QDateTime dt(iscDate(read<qint32>(v)), iscTime(read<quint32>(v + 4)));
            if (c.type == FieldType::Timestamp || c.type == FieldType::Date)
                b.setTimestamp(c.target, dt);
            else
                b.setVariant(c.target, dt);
            break;
        }
        case Kind::Boolean:
            putInteger(b, c, *v ? 1 : 0, false);
            break;
        case Kind::Blob: {
            // The message carries just the blob's id. The content is read by further calls in the
            // same transaction, which must therefore still be open.
            readBlob(st, att, tra, read<ISC_QUAD>(v), blob);
            if (isTextType(c.type) || c.type == FieldType::Blob)
                b.setUtf8(c.target, blob.constData(), int(blob.size()));
            else
                b.setVariant(c.target, blob);
            break;
        }
        case Kind::Other:
            break;
        }
    }
}
}

NativeAttachment::~NativeAttachment() { detach(); }

void NativeAttachment::setDatabase(const QString &name, const QString &user, const QString &password)
{
    const QByteArray u = user.toUtf8(), p = password.toUtf8();
    if (name == m_database && u == m_user && p == m_password)
        return;
    // Detached while the old settings still stand; the next attachment() connects with the new
    // ones.
    detach();
    m_database = name;
    m_user = u;
    m_password = p;
    m_link.setDatabase(name);
}

bool NativeAttachment::attached() const { return m_attachment != nullptr; }

void NativeAttachment::detach()
{
    // The prepared tests belong to this attachment, so they are freed while it still exists.
    releaseTests();
    IAttachment *a = nullptr;
    {
        // The pointer is taken out under the lock, so a cancel from another thread finds either a
        // live attachment or none. The detach itself may wait on the network and is made after the
        // lock is let go.
        std::lock_guard<std::mutex> lock(m_cancelLock);
        a = m_attachment;
        m_attachment = nullptr;
    }
    if (!a)
        return;
    m_link.setCanceller({});
    IStatus *raw = master()->getStatus();
    CheckStatusWrapper st(raw);
    {
        LinkCall call(m_link);
        a->detach(&st);
    }
    // As with a transaction, a detach that succeeds releases the object and one that fails does
    // not.
    if (st.getState() & IStatus::STATE_ERRORS)
        a->release();
    raw->dispose();
    m_link.detached();
}

IAttachment *NativeAttachment::attachment()
{
    if (m_attachment)
        return m_attachment;
    if (m_database.trimmed().isEmpty())
        throw DataError(QStringLiteral("O banco de dados do catálogo não está configurado. Informe-o na chave DATABASE "
                                       "da seção DADOS da configuração do programa."));
    Status st;
    IXpbBuilder *dpb = nullptr;
    IProvider *provider = master()->getDispatcher();
    try {
        dpb = master()->getUtilInterface()->getXpbBuilder(&st, IXpbBuilder::DPB, nullptr, 0);
        // An empty user or password is left out of the request instead of being sent as an empty
        // string.
        if (!m_user.isEmpty())
            dpb->insertString(&st, isc_dpb_user_name, m_user.constData());
        if (!m_password.isEmpty())
            dpb->insertString(&st, isc_dpb_password, m_password.constData());
        dpb->insertString(&st, isc_dpb_lc_ctype, "UTF8");
        const QByteArray file = QFile::encodeName(m_database);
        IAttachment *a = nullptr;
        {
            LinkCall call(m_link, LinkGuard::Phase::Connect);
            a = provider->attachDatabase(&st, file.constData(), dpb->getBufferLength(&st), dpb->getBuffer(&st));
        }
        dpb->dispose();
        provider->release();
        // Taken only now: held during the connect, it would keep cancelRunning() waiting for the
        // server.
        std::lock_guard<std::mutex> lock(m_cancelLock);
        m_attachment = a;
        // The watch cancels a statement that gets no answer in time.
        m_link.setCanceller([a] {
            // A status of its own, because the call being cancelled is still using the other one
            // on its thread.
            IStatus *raw = master()->getStatus();
            CheckStatusWrapper cst(raw);
            a->cancelOperation(&cst, fb_cancel_raise);
            raw->dispose();
        });
        return a;
    } catch (const FbException &e) {
        const QString text = statusText(e.getStatus());
        if (dpb)
            dpb->dispose();
        provider->release();
        if (const auto stopped = LinkStopped(m_link, m_database, m_link.cancelledByUser() ? QString() : text)) {
            m_link.detached();
            throw *stopped;
        }
        throw DataError(QStringLiteral("Não foi possível abrir o banco de dados do catálogo \"%1\". Verifique se o "
                                       "servidor Firebird está ligado e se o caminho na chave DATABASE da seção DADOS "
                                       "está certo, e tente de novo.\n\nDetalhe técnico: %2")
                            .arg(m_database, text));
    }
}

bool NativeAttachment::stillServed()
{
    // With no attachment there is nothing to have been lost, and the next use opens one.
    if (!m_attachment)
        return true;
    try {
        LinkCall call(m_link);
        Status st;
        m_attachment->ping(&st);
        return true;
    } catch (const FbException &e) {
        // The cause is read before the abort and the detach, which work on the same guard. The
        // abort comes first so that the detach does not wait for a server that is gone.
        const std::optional<DataError> stopped = LinkStopped(m_link, m_database, statusText(e.getStatus()));
        m_link.abort();
        detach();
        if (stopped)
            throw *stopped;
        return false;
    }
}

void NativeAttachment::cancelRunning()
{
    // Held through the cancel, so detach() cannot take the attachment out and release it
    // meanwhile.
    std::lock_guard<std::mutex> lock(m_cancelLock);
    if (!m_attachment)
        return;
    IStatus *raw = master()->getStatus();
    CheckStatusWrapper st(raw);
    m_attachment->cancelOperation(&st, fb_cancel_raise); // nothing running: nothing to do
    raw->dispose();
}

namespace {
// Firebird's codes for a row another transaction holds.
bool saysRowHeld(IStatus *status)
{
    // Walks the whole status vector, since the code sought may follow a more general one. Entries
    // are pairs of kind and value, except a counted string, which takes three places: stepping
    // over it by two would read its pointer as a kind.
    const intptr_t *v = status->getErrors();
    while (v && *v != isc_arg_end) {
        const intptr_t kind = v[0];
        if (kind == isc_arg_gds) {
            const ISC_STATUS code = ISC_STATUS(v[1]);
            if (code == isc_lock_conflict || code == isc_update_conflict || code == isc_deadlock
                || code == isc_lock_timeout)
                return true;
        }
        if (kind == isc_arg_cstring)
            v += 3;
        else
            v += 2;
    }
    return false;
}
}

bool NativeAttachment::rowsFree(const QString &sql, const Params &params)
{
    const PositionalSql p = ToPositional(WithoutTrailingSemicolon(sql));
    // Taken before the LinkCall below, as connecting is timed by a LinkCall of its own.
    IAttachment *att = attachment();
    LinkCall call(m_link);
    Status st;
    Handles h;
    try {
        // Read committed without record versions: a row whose newest version another transaction has
        // not committed is not read past but refused at once (no wait), while a change committed meanwhile
        // is read. Nothing is written, so the test costs a read of the rows.
        static const unsigned char tpb[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_read_committed,
                                            isc_tpb_no_rec_version, isc_tpb_nowait};
        h.tra = att->startTransaction(&st, sizeof tpb, tpb);
        // The same tests come once per chunk of a long job: prepared once (a long IN list is slow to
        // prepare), run in each new transaction.
        int slot = -1;
        // Matched by the text as the caller gave it, before its parameters were made positional.
        for (int i = 0; i < 2; ++i)
            if (m_tests[i].statement && m_tests[i].sql == sql)
                slot = i;
        if (slot < 0) {
            // Replaces the slot not used last: after slot 0 this is slot 1, so two tests that take
            // turns both stay prepared. The slot is emptied before the prepare, so if that throws,
            // no stale statement is left in it.
            slot = 1 - m_lastTest;
            releaseTest(slot);
            const QByteArray text = p.sql.toUtf8();
            m_tests[slot].statement = att->prepare(&st, h.tra, unsigned(text.size()), text.constData(), SQL_DIALECT_V6,
                                                   IStatement::PREPARE_PREFETCH_METADATA);
            m_tests[slot].sql = sql;
        }
        m_lastTest = slot;
        IStatement *test = m_tests[slot].statement;
        h.inMeta = test->getInputMetadata(&st);
        const unsigned inCount = h.inMeta->getCount(&st);
        if (inCount != unsigned(p.names.size()))
            throw DataError(QStringLiteral("The lock test does not bind its parameters: %1").arg(sql));
        std::vector<unsigned char> inMsg(h.inMeta->getMessageLength(&st) + 8, 0);
        for (unsigned i = 0; i < inCount; ++i)
            if (!fillParam(inMsg.data(), h.inMeta->getType(&st, i), h.inMeta->getLength(&st, i),
                           h.inMeta->getScale(&st, i), h.inMeta->getOffset(&st, i), h.inMeta->getNullOffset(&st, i),
                           params.value(p.names[int(i)])))
                throw DataError(QStringLiteral("The lock test cannot bind %1").arg(p.names[int(i)]));
        h.outMeta = test->getOutputMetadata(&st);
        // With no wait, a held row makes the fetch throw; the catch below turns that into false.
        h.rs = test->openCursor(&st, h.tra, h.inMeta, inMsg.data(), h.outMeta, 0);
        std::vector<unsigned char> msg(h.outMeta->getMessageLength(&st) + 8, 0);
        // Each row is tested as it is fetched: all of them must be.
        while (h.rs->fetchNext(&st, msg.data()) == IStatus::RESULT_OK) {
        }
        h.rs->close(&st);
        h.rs = nullptr;
        // Ends the transaction but not the prepared statement, which stays with the attachment for
        // the next call.
        h.tra->rollback(&st);
        h.tra = nullptr;
        return true;
    } catch (const FbException &e) {
        // A held row is an answer, not a fault, so the prepared tests are kept. After other errors
        // they are freed before fail() looks at the link.
        if (saysRowHeld(e.getStatus()))
            return false;
        releaseTests();
        fail(att, e.getStatus());
    }
}

void NativeAttachment::releaseTests()
{
    releaseTest(0);
    releaseTest(1);
}

// Safe to repeat for an empty slot. A free() that succeeds releases the statement; otherwise it is
// released by hand.
void NativeAttachment::releaseTest(int slot)
{
    Test &t = m_tests[slot];
    if (!t.statement)
        return;
    IStatus *raw = master()->getStatus();
    CheckStatusWrapper st(raw);
    t.statement->free(&st);
    if (st.getState() & IStatus::STATE_ERRORS)
        t.statement->release();
    raw->dispose();
    t.statement = nullptr;
    t.sql.clear();
}

NativeAttachment::Result NativeAttachment::fetch(const QString &sql, const Params &params, ResultTable &out,
                                                 const Options &options)
{
    const PositionalSql p = ToPositional(WithoutTrailingSemicolon(sql));
    IAttachment *att = attachment();
    LinkCall call(m_link);
    Status st;
    Handles h;
    bool cancelled = false;
    try {
        // No options means Firebird's default transaction, a snapshot: rows and blobs are read as
        // they stood when it started, however long the read takes.
        h.tra = att->startTransaction(&st, 0, nullptr);
        const QByteArray text = p.sql.toUtf8();
        h.stmt = att->prepare(&st, h.tra, unsigned(text.size()), text.constData(), SQL_DIALECT_V6,
                              IStatement::PREPARE_PREFETCH_METADATA);
        const unsigned type = h.stmt->getType(&st);
        // Decided after the prepare and before anything runs, so the caller can run the statement
        // another way without its taking effect twice. On this and the other early returns, `h`
        // releases what was opened.
        if (type != isc_info_sql_stmt_select && type != isc_info_sql_stmt_select_for_upd)
            return Result::NotHandled;

        h.inMeta = h.stmt->getInputMetadata(&st);
        if (h.inMeta->getCount(&st) != unsigned(p.names.size()))
            return Result::NotHandled;
        std::vector<unsigned char> inMsg;
        if (!fillParams(st, h.inMeta, p.names, params, inMsg))
            return Result::NotHandled;

        h.outMeta = h.stmt->getOutputMetadata(&st);
        // Done before the first row, so a query that finds nothing still describes its fields.
        const std::vector<Column> cols = describeResult(st, h.outMeta, out);

        h.rs = h.stmt->openCursor(&st, h.tra, h.inMeta, inMsg.data(), h.outMeta, 0);
        std::vector<unsigned char> msg(h.outMeta->getMessageLength(&st) + 8, 0);
        // The row layout is built from the fields, so this has to follow describeResult().
        out.rows.reset(out.fields);
        RowBuilder b(out.rows.layout());
        std::vector<QByteArray> rows;
        // The first hand-off has its own size. With firstBatch 50 and batch 500, the sink is
        // called at rows 50, 550 and 1050; a size of zero or less counts as 1.
        size_t handOff = size_t(qMax(1, options.firstBatch));
        QByteArray blob;
        while (h.rs->fetchNext(&st, msg.data()) == IStatus::RESULT_OK) {
            // One LinkCall spans the whole read, so the guard is told as each row arrives.
            call.progress();
            // The flag carries no other data with it, so a relaxed read is enough.
            if (options.cancel && options.cancel->load(std::memory_order_relaxed)) {
                cancelled = true;
                break;
            }
            putRow(st, att, h.tra, cols, msg.data(), b, blob);
            rows.push_back(b.take());
            if (options.sink && rows.size() >= handOff) {
                // A sink that answers false ends the read. Like a cancel, this leaves the loop
                // normally, so the cursor, statement and transaction are still closed in order.
                if (!options.sink(rows)) {
                    cancelled = true;
                    break;
                }
                rows.clear();
                handOff = size_t(qMax(1, options.batch));
            }
        }
        h.rs->close(&st);
        h.rs = nullptr;
        h.stmt->free(&st);
        h.stmt = nullptr;
        h.tra->commit(&st);
        h.tra = nullptr;
        if (cancelled)
            return Result::Cancelled;
        if (options.sink) {
            // The last, shorter batch goes out after the transaction has ended. An empty result
            // does not call the sink: the caller learns of it from Done.
            if (!rows.empty() && !options.sink(rows))
                return Result::Cancelled;
        } else {
            // Without a sink the rows reach `out` only here, so an error on the way leaves it with
            // no partial list.
            out.rows.swapRows(rows);
        }
        return Result::Done;
    } catch (const FbException &e) {
        // Once the caller has asked to stop, an engine error counts as the cancel taking effect. A
        // timeout is still reported, since it says something about the server.
        if (options.cancel && options.cancel->load() && !m_link.timedOut())
            return Result::Cancelled;
        fail(att, e.getStatus());
    }
}

// Asks the link guard first, then the server by a ping, and takes the error for a refusal of the
// statement only when the server still answers.
void NativeAttachment::fail(IAttachment *att, IStatus *status)
{
    const QString text = statusText(status);
    // The SQL code sorts the fault as the Qt driver's errors are sorted, so both paths say the same.
    const long sqlCode = isc_sqlcode(status->getErrors());
    // A call the link watch stopped (the user gave up, or the server did not answer in time). Its link is shut,
    // so letting the attachment go costs nothing.
    if (const auto stopped = LinkStopped(m_link, m_database, text)) {
        m_link.abort();
        detach();
        throw *stopped;
    }
    // A connection lost under us is dropped, so the next fetch attaches afresh.
    Status ping;
    try {
        LinkCall call(m_link);
        // The ping writes to a status of its own, and its failure alone decides that the link is
        // lost. The message still carries the text of the first error.
        att->ping(&ping);
    } catch (const FbException &) {
        m_link.abort();
        detach();
        throw DataError(LocalConnection::LostMessage + QStringLiteral("\n\nDetalhe técnico: ") + text);
    }
    throw DataError(FirebirdErrors::Message(QString::number(sqlCode), text));
}
