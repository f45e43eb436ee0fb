/*
 * Times a query with as little client work as possible, to give the other fetch figures something
 * to be held against. The constructor attaches to the database, and each run then starts a
 * transaction, prepares the statement, sends the parameters as text, steps through the cursor into
 * one reused buffer and commits. One attachment serves the runs of an object, so connecting is not
 * part of their time. An error from Firebird during attaching or running is printed and ends the
 * process.
 */
#pragma once
// The floor of a list fetch: the same SQL through Firebird's own interface, every row copied
// into the engine's message buffer, nothing decoded or kept.
#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <firebird/Interface.h>
#include <vector>

namespace Bench {
class NativeLimit
{
public:
    explicit NativeLimit(const QString &database)
    {
        using namespace Firebird;
        m_master = fb_get_master_interface();
        IStatus *raw = m_master->getStatus();
        // This wrapper turns an error status into an FbException, which is why the calls below
        // carry no checks of their own.
        ThrowStatusWrapper st(raw);
        try {
            IXpbBuilder *dpb = m_master->getUtilInterface()->getXpbBuilder(&st, IXpbBuilder::DPB, nullptr, 0);
            const QByteArray user = qgetenv("ISC_USER"), password = qgetenv("ISC_PASSWORD");
            // A credential goes into the block only when its environment variable is set;
            // otherwise the client library's own rules apply.
            if (!user.isEmpty())
                dpb->insertString(&st, isc_dpb_user_name, user.constData());
            if (!password.isEmpty())
                dpb->insertString(&st, isc_dpb_password, password.constData());
            dpb->insertString(&st, isc_dpb_lc_ctype, "UTF8");
            IProvider *prov = m_master->getDispatcher();
            const QByteArray file = QFile::encodeName(database);
            m_att = prov->attachDatabase(&st, file.constData(), dpb->getBufferLength(&st), dpb->getBuffer(&st));
            prov->release();
            dpb->dispose();
        } catch (const FbException &e) {
            fail(e);
        }
        raw->dispose();
    }
    ~NativeLimit()
    {
        Firebird::IStatus *raw = m_master->getStatus();
        // Unlike the throwing wrapper, this one only records an error, so a failed detach does not
        // throw out of the destructor.
        Firebird::CheckStatusWrapper st(raw);
        if (m_att)
            m_att->detach(&st);
        raw->dispose();
    }

    // Runs `sql` with "?" markers, each bound to `texts` in order as UTF-8 text; returns the rows.
    // `firstRowNs` gets the time to the first row.
    int run(const QByteArray &sql, const std::vector<QByteArray> &texts, qint64 *firstRowNs = nullptr)
    {
        using namespace Firebird;
        IStatus *raw = m_master->getStatus();
        ThrowStatusWrapper st(raw);
        int rows = 0;
        QElapsedTimer t;
        t.start();
        try {
            ITransaction *tra = m_att->startTransaction(&st, 0, nullptr);
            IStatement *stmt = m_att->prepare(&st, tra, 0, sql.constData(), SQL_DIALECT_V6,
                                              IStatement::PREPARE_PREFETCH_METADATA);
            IMessageMetadata *in = stmt->getInputMetadata(&st);
            IMetadataBuilder *b = in->getBuilder(&st);
            for (unsigned i = 0; i < in->getCount(&st); ++i) {
                // Each parameter is redeclared as a nullable VARCHAR (the added 1 is the nullable
                // bit) in UTF-8, character set 4, and the engine converts the text to the type it
                // needs. There must be at least one text per marker. An empty text still gets a
                // declared length of 1.
                b->setType(&st, i, SQL_VARYING + 1);
                b->setCharSet(&st, i, 4);
                b->setLength(&st, i, unsigned(qMax(1, int(texts.at(i).size()))));
            }
            IMessageMetadata *inMsg = b->getMetadata(&st);
            b->release();
            // The zero fill also leaves the null indicators at 0, meaning not null.
            std::vector<unsigned char> inBuf(inMsg->getMessageLength(&st) + 8, 0);
            for (unsigned i = 0; i < inMsg->getCount(&st); ++i) {
                unsigned char *p = inBuf.data() + inMsg->getOffset(&st, i);
                // A VARCHAR in a message is a two-byte length followed by its bytes, so "IPE" is
                // stored as the length 3 and then three letters.
                const quint16 len = quint16(texts.at(i).size());
                std::memcpy(p, &len, 2);
                std::memcpy(p + 2, texts.at(i).constData(), len);
            }
            IMessageMetadata *out = stmt->getOutputMetadata(&st);
            const unsigned len = out->getMessageLength(&st);
            IResultSet *rs = stmt->openCursor(&st, tra, inMsg, inBuf.data(), out, 0);
            std::vector<unsigned char> msg(len + 8);
            size_t sink = 0;
            while (rs->fetchNext(&st, msg.data()) == IStatus::RESULT_OK) {
                // The clock started before the transaction, so this time includes the prepare and
                // the opening of the cursor. With no rows the caller's variable is left as it was.
                if (rows == 0 && firstRowNs)
                    *firstRowNs = t.nsecsElapsed();
                sink += msg[len - 1];
                ++rows;
            }
            // The cursor is closed before its statement is freed, and both go before the commit.
            // On success close, free and commit also give up their interfaces, so no release()
            // follows them.
            rs->close(&st);
            out->release();
            inMsg->release();
            in->release();
            stmt->free(&st);
            tra->commit(&st);
            m_sink += sink;
        } catch (const Firebird::FbException &e) {
            fail(e);
        }
        raw->dispose();
        return rows;
    }

private:
    [[noreturn]] void fail(const Firebird::FbException &e)
    {
        char buf[2048];
        m_master->getUtilInterface()->formatStatus(buf, sizeof buf, e.getStatus());
        fprintf(stderr, "native limit: %s\n", buf);
        std::exit(1);
    }
    Firebird::IMaster *m_master = nullptr;
    Firebird::IAttachment *m_att = nullptr;
    size_t m_sink = 0;
};
}
