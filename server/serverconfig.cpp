/*
 * Reads the server's INI file into a ServerConfig and throws a ConfigError at the first problem,
 * so a caller gets a complete configuration or none. The text is first split into named sections
 * of key and value; LoadServerConfig then takes the [server] section, whose certificate pair
 * serves as the fallback for endpoints, and walks the others in file order. What depends on
 * several sections, such as a provider's endpoint, is checked after that walk, so sections may
 * stand in any order. One table of statement kinds serves both the parsing of names and their
 * listing.
 */
#include "server/serverconfig.h"
#include "app/ufuncoescomuns.h"
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
using Section = QHash<QString, QString>;

// Meant for a mode already found not to be a regular file; a regular one would also get the last
// answer.
QString kindOf(mode_t mode)
{
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISDIR(mode))
        return QStringLiteral("a directory");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("not an ordinary file");
}

// The whole of a file the start reads. Only an ordinary file: a FIFO would hold the start (and its
// stop signals) forever, a device never end. Opened without waiting and checked on the descriptor,
// so that nothing can be put in its place between the check and the read.
QByteArray readRegularFile(const QString &path, const QString &what, qint64 maxBytes)
{
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK makes the open of a FIFO return at once even without a writer. O_NOCTTY keeps a
    // terminal device from becoming the controlling terminal, and O_CLOEXEC keeps the descriptor
    // out of programs started later.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        throw ConfigError(QStringLiteral("cannot read %1 %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(errno))));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const mode_t mode = st.st_mode;
        ::close(fd);
        throw ConfigError(QStringLiteral("%1 %2 is %3, not an ordinary file; give the path of a file").arg(what, path, kindOf(mode)));
    }
    // The limit is inclusive: a file of exactly maxBytes passes.
    if (st.st_size > maxBytes) {
        ::close(fd);
        throw ConfigError(QStringLiteral("%1 %2 is larger than %3 bytes").arg(what, path).arg(maxBytes));
    }
    QFile f;
    // With AutoCloseHandle the QFile closes the descriptor when f goes out of scope, on the normal
    // path too. If open fails it has not taken the descriptor over, hence the close by hand.
    if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw ConfigError(QStringLiteral("cannot read %1 %2: %3").arg(what, path, f.errorString()));
    }
    // The read is bounded as well, because the file may have grown since its size was taken.
    return f.read(maxBytes + 1);
}

// A certificate or key handed to OpenSSL by name: an ordinary file, or missing (OpenSSL says so).
void requireRegularIfPresent(const QString &path, const QString &what)
{
    // stat follows symbolic links, so a link to an ordinary file passes. Where stat fails, nothing
    // is reported from here.
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode))
        throw ConfigError(QStringLiteral("%1 %2 is %3, not an ordinary file; give the path of a file").arg(what, path, kindOf(st.st_mode)));
}

// A parsed file. A QHash has no order of its own, so the section names are also kept as they came;
// each name in order has its entry in sections.
struct Ini
{
    QStringList order;
    QHash<QString, Section> sections;
};

// The value after "key =": a ';' or '#' after a blank starts a comment, as in the files we ship. A
// value in double quotes is taken as written (a '""' inside is one '"'), for a password or a path
// that has " ;" or " #" in it, or that begins with a quote or ends in blanks.
QString valueOf(const QString &text, const QString &path, int lineNo)
{
    const QString t = text.trimmed();
    if (!t.startsWith(QLatin1Char('"'))) {
        // Without quotes, a comment sign counts at the very start or after a blank: "a;b ; note"
        // gives "a;b", and "; note" gives an empty value.
        for (int i = 0; i < t.size(); ++i)
            if ((t[i] == QLatin1Char(';') || t[i] == QLatin1Char('#')) && (i == 0 || t[i - 1].isSpace()))
                return t.left(i).trimmed();
        return t;
    }
    QString value;
    int i = 1;
    for (;; ++i) {
        if (i >= t.size())
            throw ConfigError(QStringLiteral("%1:%2: the value has no closing quote").arg(path).arg(lineNo));
        if (t[i] == QLatin1Char('"')) {
            // A doubled quote yields one and both are skipped, the second by this step of i. So "a
            // ""b"" ; c" in the file gives a "b" ; c, and a single quote ends the value.
            if (i + 1 < t.size() && t[i + 1] == QLatin1Char('"')) {
                value += QLatin1Char('"');
                ++i;
                continue;
            }
            break;
        }
        value += t[i];
    }
    const QString rest = t.mid(i + 1);
    const QString after = rest.trimmed();
    // The comment needs a blank before its sign: "x" ;note is accepted, "x";note is refused. The
    // test for an empty rest comes first because front() must not be called on an empty string.
    const bool comment = !after.isEmpty() && rest.front().isSpace() && (after.front() == QLatin1Char(';') || after.front() == QLatin1Char('#'));
    if (!after.isEmpty() && !comment)
        throw ConfigError(QStringLiteral("%1:%2: only a comment may follow a quoted value").arg(path).arg(lineNo));
    return value;
}

Ini parseIni(const QString &path)
{
    // The configuration may have at most 1 MiB (1 << 20 bytes).
    const QByteArray text = readRegularFile(path, QStringLiteral("the configuration"), 1 << 20);
    Ini ini;
    QString current;
    int lineNo = 0;
    for (const QByteArray &raw : text.split('\n')) {
        // Counted before any line is skipped, so that the numbers in the messages match an
        // editor's, starting at 1.
        ++lineNo;
        // Trimming also removes the carriage return that a file with Windows line ends leaves
        // after the split.
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            const int close = line.indexOf(QLatin1Char(']'));
            const QString after = close < 0 ? QString() : line.mid(close + 1).trimmed();
            // After the bracket only a comment may follow: "[server] ; main" is accepted,
            // "[server] main" is refused.
            if (close < 0 || !(after.isEmpty() || after.startsWith(QLatin1Char(';')) || after.startsWith(QLatin1Char('#'))))
                throw ConfigError(QStringLiteral("%1:%2: unterminated section name").arg(path).arg(lineNo));
            // For "[server]" close is 7, so 6 characters are taken from position 1. The case of a
            // section name is kept, unlike that of a key.
            current = line.mid(1, close - 1).trimmed();
            // Refused, since inserting the name again would replace the first section and lose its
            // keys.
            if (ini.sections.contains(current))
                throw ConfigError(QStringLiteral("%1:%2: section [%3] appears twice").arg(path).arg(lineNo).arg(current));
            ini.order << current;
            ini.sections.insert(current, Section());
            continue;
        }
        // The first '=' divides the line, so a value may contain more of them: "options = A=1"
        // gives "A=1". A position of 0 means an empty key and is refused like a missing sign.
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0 || current.isEmpty())
            throw ConfigError(QStringLiteral("%1:%2: expected key = value inside a section").arg(path).arg(lineNo));
        // Keys are stored in lower case, so every lookup must use lower case. A key repeated
        // within one section keeps its last value.
        ini.sections[current].insert(line.left(eq).trimmed().toLower(), valueOf(line.mid(eq + 1), path, lineNo));
    }
    return ini;
}

struct KindName
{
    const char *name;
    unsigned kind;
};
// The words the "statements" key accepts. toKinds turns them into bits and Names turns bits back
// into words in this order, so a new kind needs a row here to be configurable and to show up in
// listings.
const KindName kKindNames[] = {
    {"select", StatementKind::Select},
    {"insert", StatementKind::Insert},
    {"update", StatementKind::Update},
    {"delete", StatementKind::Delete},
    {"merge", StatementKind::Merge},
    {"procedure", StatementKind::Procedure},
    {"block", StatementKind::Block},
    {"execute_statement", StatementKind::ExecuteStatement},
    {"ddl", StatementKind::Ddl},
    {"sequences", StatementKind::Sequences},
    {"set_context", StatementKind::SetContext},
    {"any", StatementKind::Any},
};

// Gives the mask of statement kinds a provider may run; where is the section name used in the
// messages.
unsigned toKinds(const Section &s, bool readOnly, const QString &where)
{
    // A missing key means the default for the provider's mode, returned without the checks below.
    // A key that is present but empty is an error, not the default.
    if (!s.contains(QStringLiteral("statements")))
        return readOnly ? StatementKind::ReadOnlyDefault : StatementKind::WritingDefault;
    unsigned mask = 0;
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    // Commas, blanks or both separate the words, so "select, insert" and "select insert" give the
    // same mask. Empty parts are dropped, and a lone "," therefore ends at the check for an empty
    // mask.
    for (const QString &word : s.value(QStringLiteral("statements")).split(separators, Qt::SkipEmptyParts)) {
        const QString w = word.toLower();
        bool known = false;
        for (const KindName &k : kKindNames)
            if (w == QLatin1String(k.name)) {
                mask |= k.kind;
                known = true;
            }
        if (!known) {
            QStringList names;
            for (const KindName &k : kKindNames)
                names << QLatin1String(k.name);
            throw ConfigError(QStringLiteral("[%1] statements: unknown kind \"%2\" (known: %3)")
                                  .arg(where, word, names.join(QStringLiteral(", "))));
        }
    }
    if (mask == 0)
        throw ConfigError(QStringLiteral("[%1] statements is empty").arg(where));
    // The rollback of a read-only provider does not undo these.
    if (readOnly && (mask & (StatementKind::Sequences | StatementKind::SetContext)))
        throw ConfigError(QStringLiteral("[%1] is read-only, but sequences and set_context change things that its "
                                         "rollback does not undo; list the kinds it needs instead").arg(where));
    return mask;
}

// Reads a whole number between min and max, both included. The default is returned as it is,
// without a check against the range.
int toInt(const Section &s, const QString &key, int def, const QString &where, int min, int max)
{
    if (!s.contains(key))
        return def;
    bool ok = false;
    // Parsed with 64 bits, so that 3000000000 is a number that fails the range check rather than
    // one that does not fit an int. Words and empty values leave ok false.
    const qint64 v = s.value(key).toLongLong(&ok);
    if (!ok || v < min || v > max)
        throw ConfigError(QStringLiteral("[%1] %2 must be a number from %3 to %4").arg(where, key).arg(min).arg(max));
    return int(v);
}

// Accepts true/yes/1 and false/no/0 in any case. Anything else, an empty value included, is an
// error, so a typing mistake cannot quietly select the default.
bool toBool(const Section &s, const QString &key, bool def, const QString &where)
{
    if (!s.contains(key))
        return def;
    const QString v = s.value(key).toLower();
    if (v == QLatin1String("true") || v == QLatin1String("yes") || v == QLatin1String("1"))
        return true;
    if (v == QLatin1String("false") || v == QLatin1String("no") || v == QLatin1String("0"))
        return false;
    throw ConfigError(QStringLiteral("[%1] %2 must be true or false").arg(where, key));
}
}

// Lists the kinds in a mask by name, in the order of the table and not of the configuration:
// "update, select" comes back as "select, update". A mask with all bits of Any becomes the single
// word "any"; a mask of 0 gives an empty string.
QString StatementKind::Names(unsigned mask)
{
    if ((mask & Any) == Any)
        return QStringLiteral("any");
    QStringList names;
    for (const KindName &k : kKindNames)
        if (k.kind != Any && (mask & k.kind))
            names << QLatin1String(k.name);
    return names.join(QStringLiteral(", "));
}

// Finds a provider by endpoint and name together, so a provider asked for through another endpoint
// is not found and gives nullptr. The comparison is exact, case included, and the first match in
// file order wins. The pointer refers into providers and lasts as long as that list stays
// unchanged.
const ProviderConfig *ServerConfig::provider(const QString &endpoint, const QString &name) const
{
    for (const ProviderConfig &p : providers)
        if (p.endpoint == endpoint && p.name == name)
            return &p;
    return nullptr;
}

ServerConfig LoadServerConfig(const QString &path)
{
    const Ini ini = parseIni(path);
    const QString baseDir = QFileInfo(path).absolutePath();
    // Relative names count from the configuration's folder, not from the working directory: with
    // /etc/app/server.ini, "token" becomes /etc/app/token.
    auto resolve = [&](const QString &file) {
        return QFileInfo(file).isAbsolute() ? file : baseDir + QLatin1Char('/') + file;
    };
    ServerConfig c;
    // A missing [server] section gives an empty one, so each setting read from it falls back to
    // its default.
    const Section server = ini.sections.value(QStringLiteral("server"));
    const QString where = QStringLiteral("server");
    // The value already in c is passed as the default, so the defaults live in ServerConfig and
    // these lines add just the key and its range.
    c.threads = toInt(server, QStringLiteral("threads"), c.threads, where, 1, 256);
    c.keepAliveSeconds = toInt(server, QStringLiteral("keep_alive_seconds"), c.keepAliveSeconds, where, 1, 3600);
    c.maxBodyBytes = toInt(server, QStringLiteral("max_body_bytes"), int(c.maxBodyBytes), where, 1024, 1 << 30);
    c.maxRows = toInt(server, QStringLiteral("max_rows"), int(c.maxRows), where, 1, 100000000);
    c.statementTimeoutSeconds =
        toInt(server, QStringLiteral("statement_timeout_seconds"), c.statementTimeoutSeconds, where, 0, 86400);
    c.connectTimeoutSeconds =
        toInt(server, QStringLiteral("connect_timeout_seconds"), c.connectTimeoutSeconds, where, 1, 3600);
    c.headerTimeoutSeconds = toInt(server, QStringLiteral("header_timeout_seconds"), c.headerTimeoutSeconds, where, 1, 3600);
    c.maxConnectionsPerAddress =
        toInt(server, QStringLiteral("max_connections_per_address"), c.maxConnectionsPerAddress, where, 1, 100000);
    c.maxStatementChars =
        toInt(server, QStringLiteral("max_statement_chars"), c.maxStatementChars, where, 1024, 16 * 1024 * 1024);
    c.maxStatementDepth = toInt(server, QStringLiteral("max_statement_depth"), c.maxStatementDepth, where, 8, 1000000);
    c.writeTimeoutSeconds = toInt(server, QStringLiteral("write_timeout_seconds"), c.writeTimeoutSeconds, where, 1, 3600);
    // Given in megabytes, kept in bytes: 64 becomes 67108864. The widening to qint64 comes before
    // the shift because the upper limit, 2^20 MB, is 2^40 bytes and does not fit an int. The
    // default makes the trip down and back, which drops any part below a whole megabyte.
    c.spillAnswerBytes = qint64(toInt(server, QStringLiteral("spill_answer_mb"), int(c.spillAnswerBytes >> 20), where, 0, 1 << 20)) << 20;
    c.spillAddressBytes = qint64(toInt(server, QStringLiteral("spill_address_mb"), int(c.spillAddressBytes >> 20), where, 0, 1 << 20)) << 20;
    c.spillTotalBytes = qint64(toInt(server, QStringLiteral("spill_total_mb"), int(c.spillTotalBytes >> 20), where, 0, 1 << 20)) << 20;
    // On disk, not in memory (/tmp is often a tmpfs): systemd's state folder of the service, else /var/tmp.
    c.spillFolder = server.value(QStringLiteral("spill_folder"));
    // systemd separates several state folders by colons; the first one is taken.
    if (c.spillFolder.isEmpty())
        c.spillFolder = qEnvironmentVariable("STATE_DIRECTORY").section(QLatin1Char(':'), 0, 0);
    if (c.spillFolder.isEmpty())
        c.spillFolder = QStringLiteral("/var/tmp");
    // Not resolved against the configuration's folder like the other paths; a relative one is
    // refused.
    if (!QFileInfo(c.spillFolder).isAbsolute())
        throw ConfigError(QStringLiteral("[server] spill_folder must be an absolute path (it is \"%1\")").arg(c.spillFolder));
    if (!QFileInfo(c.spillFolder).isDir())
        throw ConfigError(QStringLiteral("[server] spill_folder %1 is not a folder; name an existing folder the server may write").arg(c.spillFolder));

    // Demanded whether or not the file holds secrets, because whoever can change it decides which
    // databases are used and which statements are allowed.
    if (WritableByOthers(path))
        throw ConfigError(QStringLiteral("the configuration %1 can be changed by other users; make it writable by its owner only (chmod 600)").arg(path));

    // token_file goes before token; with both present, the token in the configuration is not used.
    if (server.contains(QStringLiteral("token_file"))) {
        const QString file = resolve(server.value(QStringLiteral("token_file")));
        const QByteArray token = readRegularFile(file, QStringLiteral("the token file"), 64 * 1024);
        if (ReadableByOthers(file))
            throw ConfigError(QStringLiteral("the token file %1 is readable by other users; make it owner-only (chmod 600)").arg(file));
        if (WritableByOthers(file))
            throw ConfigError(QStringLiteral("the token file %1 can be changed by other users; make it owner-only (chmod 600)").arg(file));
        // Trimmed, because editors usually end a file with a newline, which would otherwise become
        // part of the token.
        c.token = QString::fromUtf8(token).trimmed();
    } else if (server.contains(QStringLiteral("token"))) {
        if (ReadableByOthers(path))
            throw ConfigError(QStringLiteral("the configuration %1 holds the token and is readable by other users; make it owner-only (chmod 600)").arg(path));
        c.token = server.value(QStringLiteral("token"));
    }
    // Checked after trimming, so blanks around a token in a file do not help it reach 16
    // characters.
    if (c.token.size() < 16)
        throw ConfigError(QStringLiteral("no token configured (token_file in [server], at least 16 characters)"));

    QSet<QString> endpointNames;
    bool passwords = false;
    // File order decides the order of c.endpoints and c.providers, and which faulty section is
    // reported first.
    for (const QString &name : ini.order) {
        const Section s = ini.sections.value(name);
        if (name.startsWith(QLatin1String("endpoint:"))) {
            EndpointConfig e;
            // "endpoint:" has 9 characters; "[endpoint: erp]" and "[endpoint:erp]" both give the
            // name "erp".
            e.name = name.mid(9).trimmed();
            e.address = s.value(QStringLiteral("address"), e.address);
            // The port has to be written down even when any free one will do; leaving it out is
            // not taken as 0.
            if (!s.contains(QStringLiteral("port")))
                throw ConfigError(QStringLiteral("[%1] needs a port (0: any free port)").arg(name));
            e.port = toInt(s, QStringLiteral("port"), 0, name, 0, 65535);
            e.prefix = s.value(QStringLiteral("prefix"));
            // Brings the prefix to one form, empty or with a leading and no trailing slash: "api/"
            // becomes "/api". Trailing slashes go first, so that "/" ends up empty.
            while (e.prefix.endsWith(QLatin1Char('/')))
                e.prefix.chop(1);
            if (!e.prefix.isEmpty() && !e.prefix.startsWith(QLatin1Char('/')))
                e.prefix.prepend(QLatin1Char('/'));
            // The endpoint's own pair, or the server's; never one file from each.
            const bool own = s.contains(QStringLiteral("certificate")) || s.contains(QStringLiteral("private_key"));
            // One of the two keys in the endpoint's section is enough to turn away from the
            // server's pair, even with an empty value. An endpoint with just a certificate
            // therefore fails the check below instead of borrowing the server's key.
            const Section &tls = own ? s : server;
            // Names the section the pair was read from, so the message points to the place to
            // correct.
            const QString tlsWhere = own ? name : where;
            if (!tls.value(QStringLiteral("certificate")).isEmpty())
                e.certificate = resolve(tls.value(QStringLiteral("certificate")));
            if (!tls.value(QStringLiteral("private_key")).isEmpty())
                e.privateKey = resolve(tls.value(QStringLiteral("private_key")));
            if (e.certificate.isEmpty() != e.privateKey.isEmpty())
                throw ConfigError(QStringLiteral("[%1] needs both certificate and private_key for HTTPS, or neither").arg(tlsWhere));
            if (e.tls()) {
                requireRegularIfPresent(e.certificate, QStringLiteral("the certificate"));
                requireRegularIfPresent(e.privateKey, QStringLiteral("the private key"));
            }
            // The certificate gets no such check on its readers, since it is sent to every client
            // anyway; the key has to stay secret.
            if (!e.privateKey.isEmpty()) {
                if (ReadableByOthers(e.privateKey))
                    throw ConfigError(QStringLiteral("the private key %1 is readable by other users; make it owner-only (chmod 600)").arg(e.privateKey));
                if (WritableByOthers(e.privateKey))
                    throw ConfigError(QStringLiteral("the private key %1 can be changed by other users; make it owner-only (chmod 600)").arg(e.privateKey));
            }
            // Off unless asked for in the endpoint's own section; there is no server-wide setting
            // for it.
            e.allowPlainHttp = toBool(s, QStringLiteral("allow_plain_http"), false, name);
            endpointNames.insert(e.name);
            c.endpoints << e;
        } else if (name.startsWith(QLatin1String("provider:"))) {
            ProviderConfig p;
            p.name = name.mid(9).trimmed();
            p.endpoint = s.value(QStringLiteral("endpoint"));
            p.driver = s.value(QStringLiteral("driver"), p.driver);
            p.database = s.value(QStringLiteral("database"));
            // A bare relative file name is relative to the configuration; "host:path" is left alone.
            if (!p.database.isEmpty() && !p.database.contains(QLatin1Char(':')))
                p.database = resolve(p.database);
            p.host = s.value(QStringLiteral("host"));
            p.port = toInt(s, QStringLiteral("port"), 0, name, 0, 65535);
            p.user = s.value(QStringLiteral("user"));
            p.password = s.value(QStringLiteral("password"));
            p.connectOptions = s.value(QStringLiteral("options"));
            // Read-only unless the section says otherwise. It must be known before the next line,
            // as toKinds picks the default kinds and the forbidden ones by it.
            p.readOnly = toBool(s, QStringLiteral("readonly"), true, name);
            p.statements = toKinds(s, p.readOnly, name);
            if (p.database.isEmpty())
                throw ConfigError(QStringLiteral("[%1] needs a database").arg(name));
            // Just noted here; the file's permissions are checked once, after all sections are
            // read.
            if (!p.password.isEmpty())
                passwords = true;
            c.providers << p;
        } else if (name != QLatin1String("server")) {
            // A misspelt section name stops the start instead of silently dropping an endpoint or
            // a provider.
            throw ConfigError(QStringLiteral("unknown section [%1]").arg(name));
        }
    }
    if (c.endpoints.isEmpty())
        throw ConfigError(QStringLiteral("no [endpoint:NAME] section"));
    // Done after the loop because a provider may stand above its endpoint in the file. A provider
    // without an endpoint key fails here too, unless an endpoint has an empty name.
    for (const ProviderConfig &p : c.providers)
        if (!endpointNames.contains(p.endpoint))
            throw ConfigError(QStringLiteral("[provider:%1] names an unknown endpoint \"%2\"").arg(p.name, p.endpoint));
    // Without passwords or a token in it, the configuration may be readable by other users.
    if (passwords && ReadableByOthers(path))
        throw ConfigError(QStringLiteral("the configuration %1 holds database passwords and is readable by other users; make it owner-only (chmod 600)").arg(path));
    return c;
}
