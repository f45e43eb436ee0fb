/*
 * Sets up the data access of a run in two steps. The constructor pairs each dataset with a
 * provider without opening any, and hangs insert defaults and connection settings on callbacks.
 * DataModuleCreate then points the local connection at its database, finds the company code and
 * settles the SOAP address. Local providers share FDTalvero; the remote ones go through
 * SQLConnection1, except DSpPesqTalvero, which uses SoapConnection1. The address of
 * SQLConnection1, and the authority file and deadlines of both remote connections, are read from
 * the INI when connecting, not at startup.
 */
#include "catalog/udm.h"
#include "app/linkwatch.h"
#include "app/inifile.h"
#include "app/uconsts.h"
#include "app/ufuncoescomuns.h"
#include "catalog/produtosfields.h"
#include <QRegularExpression>

const QString TDm::DefaultSoapUrl = QStringLiteral("http://127.0.0.1:45981/talvero/serverromaneio.dll/soap/idm");
const QString TDm::DefaultServerHost = QStringLiteral("127.0.0.1");
const int TDm::DefaultServerPort = 45990;

// The join with UNIDADEMEDIDA is an inner one, so a product whose CODUNIDADE matches no unit stays
// out of the list; the left joins and subselects keep the product and give null instead. The text
// has no WHERE, so conditions that begin with AND, as ProductFilterCondition writes them, need one
// added first.
const QString TDm::PesqProdSql = QStringLiteral(
    "SELECT P.*, FL.NOME FILIAL, MP.DESCRICAO MATERIAPRINA, MP.PRECOVENDA VLMATPRIMA, L.DESCRICAO LOCALESTOQUE, "
    "U.DESCRICAO UNIDADE, U.SIGLA,(SELECT DESCRICAO FROM GRUPO G WHERE G.CODGRUPO=P.CODGRUPO) GRUPO ,"
    "(SELECT DESCRICAO FROM FABRICANTE F WHERE F.CODFABRICANTE=P.CODFABRICANTE) FABRICANTE FROM PRODUTOS P "
    "JOIN UNIDADEMEDIDA U ON U.CODUNIDADE=P.CODUNIDADE LEFT JOIN PRODUTOS MP ON MP.CODPRODUTO=P.CODPRODMATERIAPRIMA "
    "LEFT JOIN LOCALDEESTOQUE L ON L.CODLOCALESTOQUE=P.CODLOCALESTOQUE LEFT JOIN FILIAIS FL ON FL.CODFILIAL=P.CODFILIAL");

QString TDm::ConnectionName()
{
    static int created = 0;
    return ++created == 1 ? QStringLiteral("FDTalvero") : QStringLiteral("FDTalvero%1").arg(created);
}

TDm::TDm(QObject *parent) : QObject(parent)
{
    setObjectName(QStringLiteral("Dm"));
    CdsPesquisa = makeDataSet(QStringLiteral("CdsPesquisa"), &DspPesquisa);
    CdsPesqAuxiliar = makeDataSet(QStringLiteral("CdsPesqAuxiliar"), &DspPesqAuxliar);
    CdsPesqProd = makeDataSet(QStringLiteral("CdsPesqProd"), &DspPesquisa, PesqProdSql);
    CdsPesqProd->setFieldDefs(PesqProdFieldDefs());
    CdsCadProduto = makeDataSet(QStringLiteral("CdsCadProduto"), &DspPesquisa,
                                QStringLiteral("SELECT * FROM PRODUTOS WHERE CODPRODUTO=:CODPRODUTO"));
    CdsCadProduto->setFieldDefs(ProdutosColumns());
    CdsExec = makeDataSet(QStringLiteral("CdsExec"), &DspExec);
    // CODEMPRESA and the other markers in these queries get no value here; whoever opens such a
    // dataset has to set them first.
    CdsGrupos = makeDataSet(QStringLiteral("CdsGrupos"), &DspPesquisa,
                            QStringLiteral("SELECT * FROM GRUPO WHERE CODEMPRESA=:CODEMPRESA ORDER BY DESCRICAO"));
    CdsFabricantes = makeDataSet(QStringLiteral("CdsFabricantes"), &DspPesquisa,
                                 QStringLiteral("SELECT * FROM FABRICANTE WHERE CODEMPRESA=:CODEMPRESA ORDER BY DESCRICAO"));
    CdsUnidades = makeDataSet(QStringLiteral("CdsUnidades"), &DspPesquisa,
                              QStringLiteral("SELECT * FROM UNIDADEMEDIDA ORDER BY DESCRICAO"));
    CdsLocalEstoque = makeDataSet(QStringLiteral("CdsLocalEstoque"), &DspPesquisa,
                                  QStringLiteral("SELECT * FROM LOCALDEESTOQUE WHERE CODEMPRESA=:CODEMPRESA ORDER BY DESCRICAO"));
    CdsFiliais = makeDataSet(QStringLiteral("CdsFiliais"), &DspPesquisa,
                             QStringLiteral("SELECT * FROM FILIAIS WHERE CODEMPRESA=:CODEMPRESA ORDER BY NOME"));
    CdsFornProd = makeDataSet(QStringLiteral("CdsFornProd"), &DspPesquisa,
                              QStringLiteral("SELECT FP.*, F.NOME ,F.REFERENCIA, CAST('N' AS VARCHAR(1)) NOVO  FROM FORNECEDORPROD FP "
                                             "JOIN FORNECEDORES F ON F.CODFORNECEDOR=FP.CODFORNECEDOR WHERE FP.CODPRODUTO=:CODPRODUTO"));
    CdsTabPreco = makeDataSet(QStringLiteral("CdsTabPreco"), &DspPesquisa,
                              QStringLiteral("SELECT * FROM TABPRECOSVERKO WHERE CODPRODUTO=:CODPRODUTO"));
    CdsPesqSimplesGeral = makeDataSet(QStringLiteral("CdsPesqSimplesGeral"), &DspPesquisa);
    CdsPesqZudav = makeDataSet(QStringLiteral("CdsPesqZudav"), &DspPesqProteus, QStringLiteral("SELECT TOP 10 * FROM SB1010"));
    CdsPesqZudavAux = makeDataSet(QStringLiteral("CdsPesqZudavAux"), &DspPesqProteus);
    CdsPesqTlOnline = makeDataSet(QStringLiteral("CdsPesqTlOnline"), &DspPesqTalveroDesktop, QStringLiteral("SELECT * FROM COMPOSICAO"));
    CdsEstoqueVerko = makeDataSet(QStringLiteral("CdsEstoqueVerko"), &DSpPesquisaIntegracao,
                                  QStringLiteral("SELECT * FROM ESTOQUE WHERE CODPRODUTO=:CODPRODUTO"));
    CdsPesqTlWeb = makeDataSet(QStringLiteral("CdsPesqTlWeb"), &DSpPesquisaIntegracao, QStringLiteral("SELECT * FROM ESPECIES"));
    CdsExecTlWeb = makeDataSet(QStringLiteral("CdsExecTlWeb"), &DspExecIntegracao, QStringLiteral("SELECT * FROM COMPOSICAO"));
    CdsLkEspecies = makeDataSet(QStringLiteral("CdsLkEspecies"), &DSpPesquisaIntegracao,
                                QStringLiteral("SELECT * FROM ESPECIES WHERE  STATUS='A' AND REFERENCIA<>'' ORDER BY DESCRICAO"));
    // Stock rows of one lot with the same three measures are added up: balances of 3 and 4 come
    // back as one row with SALDO 7, while a different LARGURA makes a second row.
    CdsLote = makeDataSet(QStringLiteral("CdsLote"), &DSpPesqTalvero,
                          QStringLiteral("SELECT E.LOTE, E.COMPRIMENTO, E.LARGURA, E.ESPESSURA, SUM(QTD) QTD, SUM(SALDO) SALDO "
                                         "FROM ESTOQUE E WHERE E.CODPRODUTO=:CODPRODUTO GROUP BY E.LOTE, E.COMPRIMENTO, E.LARGURA, E.ESPESSURA"));
    // The column is trimmed but the bound value is not: a value with a leading blank would match
    // nothing.
    CdsItensComposicao = makeDataSet(QStringLiteral("CdsItensComposicao"), &DSpPesqTalvero,
                                     QStringLiteral("SELECT I.IDTOTUS, I.DESCRICAO, I.QTD,  I.CABECEIRA, I.QUANTCAB, I.PERNA, I.QUANTPERNA, "
                                                    "I.LARGURA, I.ESPESSURA, I.TIPO, I.MEDIDA, I.UM FROM COMPOSICAO C JOIN ITENSCOMPOSICAO I "
                                                    "ON I.CODCOMPOSICAO=C.CODCOMPOSICAO WHERE trim(C.IDTOTUS)=:IDTOTUS"));

    CdsCadProduto->afterInsert = [this](ClientDataSet &ds) { CdsCadProdutoAfterInsert(ds); };
    CdsTabPreco->afterInsert = [this](ClientDataSet &ds) { CdsTabPrecoAfterInsert(ds); };
    SQLConnection1.beforeConnect = [this](RemoteConnection &c) { SQLConnection1BeforeConnect(c); };
    // The SOAP side's https URL is verified against the same authorities.
    SoapConnection1.beforeConnect = [this](RemoteConnection &c) {
        // Starting from the current settings keeps the base URL that DataModuleCreate chose; a
        // fresh RemoteSettings would lose it.
        RemoteSettings settings = c.settings();
        settings.caFile = LeIniSimples(QStringLiteral("DADOS"), QStringLiteral("CASERVERSP")).trimmed();
        readServerDeadlines(settings);
        c.setSettings(settings);
    };
    SQLConnection1.setBaseUrl(QStringLiteral("http://%1:%2/datasnap").arg(DefaultServerHost).arg(DefaultServerPort));
    SoapConnection1.setBaseUrl(DefaultSoapUrl);
}

TDm::~TDm() = default;

ClientDataSet *TDm::makeDataSet(const QString &name, Provider *provider, const QString &sql)
{
    auto *ds = new ClientDataSet(name, this);
    ds->setProvider(provider);
    ds->setCommandText(sql);
    return ds;
}

// Borrows CdsPesquisa: the query and rows it held are replaced, and it is left open on EMPRESA. No
// condition or ORDER BY picks the row, so with several companies in the table the database decides
// which code comes first.
QString TDm::companyFromDatabase()
{
    CdsPesquisa->close();
    CdsPesquisa->setCommandText(QStringLiteral("SELECT CODEMPRESA FROM EMPRESA"));
    CdsPesquisa->open();
    return CdsPesquisa->fieldByName(QStringLiteral("CODEMPRESA")).asString();
}

// The order matters: the deadlines and the database name are in place before companyFromDatabase
// runs the first query. A failure there leaves WEBSERVICE unread, and SoapConnection1 keeps the
// default the constructor gave it.
void TDm::DataModuleCreate(const QStringList &arguments)
{
    try {
        FDTalvero.close();
        SetLinkDeadlines(LinkDeadlinesFrom(LeIniSimples(QStringLiteral("DADOS"), QLatin1String(ConnectDeadlineKey)),
                                           LeIniSimples(QStringLiteral("DADOS"), QLatin1String(AnswerDeadlineKey))));
        FDTalvero.setDatabaseName(LeIniSimples(QStringLiteral("DADOS"), QStringLiteral("DATABASE")));

        const QString first = arguments.value(0);
        const QString fromArgs = CompanyCodeFromArgument(first);
        // The test is for null, not for empty: a null answer means the argument gave no code, and
        // any other answer is taken as the company.
        if (!fromArgs.isNull()) {
            _CodEmpresa = fromArgs;
        } else if (!first.isEmpty()) {
            // An argument that names no code: the query runs inside the argument step and is tried once more.
            try {
                _CodEmpresa = companyFromDatabase();
            } catch (const DataError &) {
                _CodEmpresa = companyFromDatabase();
            }
        } else {
            _CodEmpresa = companyFromDatabase();
        }

        const QString url = LeIniSimples(QStringLiteral("DADOS"), QStringLiteral("WEBSERVICE"));
        if (!url.isEmpty()) {
            SoapConnection1.setBaseUrl(url);
        } else {
            // The default is written back, so later starts find WEBSERVICE filled. Should the
            // write throw, the connection still has the same default from the constructor.
            SalvaIniSimples(QStringLiteral("DADOS"), QStringLiteral("WEBSERVICE"), DefaultSoapUrl);
            SoapConnection1.setBaseUrl(DefaultSoapUrl);
        }
    } catch (const DataError &) {
        throw;
    } catch (const std::exception &e) {
        // A settings file that cannot be written, or any other fault: its own text, as a data error.
        throw DataError(QString::fromStdString(e.what()));
    }
}

QString TDm::LeIniSimples(const QString &CHAVE, const QString &CAMPO) const
{
    return IniFile::read(IniTalvero(), CHAVE, CAMPO);
}

void TDm::SalvaIniSimples(const QString &CHAVE, const QString &CAMPO, const QString &VALOR) const
{
    IniFile::write(IniTalvero(), CHAVE, CAMPO, VALOR);
}

int TDm::GeraCodigoCds(const QString &Gen)
{
    // Only fixed generator names reach here; refuse anything else rather than run it.
    static const QRegularExpression ident(QStringLiteral("^[A-Za-z_][A-Za-z0-9_$]*$"));
    // The name is an identifier and cannot be bound as a parameter, so it is spliced, and its form
    // is checked first.
    if (!ident.match(Gen).hasMatch())
        throw DataError(QStringLiteral("Invalid generator name: %1").arg(Gen));
    ClientDataSet ds(QStringLiteral("CdsGerador"));
    ds.setProvider(&DspExec);
    ds.close();
    // GEN_ID with a step of 1 advances the generator and returns the new value: at 41, a call
    // returns 42. RDB$DATABASE has one row, so it advances once. Generators stand outside
    // transactions, so a number drawn and not used leaves a gap.
    ds.setCommandText(QStringLiteral("SELECT GEN_ID(") + Gen + QStringLiteral(", 1) AS CODIGO FROM RDB$DATABASE;"));
    ds.open();
    return ds.fieldByName(QStringLiteral("CODIGO")).asInteger();
}

void TDm::CdsCadProdutoAfterInsert(ClientDataSet &ds)
{
    ds.fieldByName(QStringLiteral("TIPO")).setValue(QStringLiteral("PRD"));
    ds.fieldByName(QStringLiteral("PRODUCAOESTOQUE")).setValue(QStringLiteral("N"));
}

void TDm::CdsTabPrecoAfterInsert(ClientDataSet &ds)
{
    ds.fieldByName(QStringLiteral("IDTABPRECO")).setValue(0);
    // The price row takes its product from the current row of CdsCadProduto, so that dataset has
    // to stand on the right product, with its code already filled, before a row is inserted here.
    ds.fieldByName(QStringLiteral("CODPRODUTO")).setValue(CdsCadProduto->fieldByName(QStringLiteral("CODPRODUTO")).value());
    ds.fieldByName(QStringLiteral("DATA")).setValue(QDate::currentDate());
}

void TDm::SQLConnection1BeforeConnect(RemoteConnection &connection)
{
    // Host and port fall back to their defaults separately, so an INI with only
    // PORTASERVERDSP=5000 gives the default host on port 5000. Trimming makes an entry of blanks
    // count as empty.
    const QString host = LeIniSimples(QStringLiteral("DADOS"), QStringLiteral("IPSERVERSP")).trimmed();
    const QString port = LeIniSimples(QStringLiteral("DADOS"), QStringLiteral("PORTASERVERDSP")).trimmed();
    const QString scheme = IntegrationServerScheme(LeIniSimples(QStringLiteral("DADOS"), QStringLiteral("HTTPSSERVERSP")));
    // Address and authorities together, in one settings object: every connection made from this one
    // (another()) carries both.
    RemoteSettings settings = connection.settings();
    settings.baseUrl = QStringLiteral("%1://%2:%3/datasnap")
                           .arg(scheme, host.isEmpty() ? DefaultServerHost : host,
                                port.isEmpty() ? QString::number(DefaultServerPort) : port);
    settings.caFile = LeIniSimples(QStringLiteral("DADOS"), QStringLiteral("CASERVERSP")).trimmed();
    readServerDeadlines(settings);
    connection.setSettings(settings);
}

void TDm::readServerDeadlines(RemoteSettings &settings)
{
    // Only the object passed in changes; the caller hands it back with setSettings. Both remote
    // connections come through here, so they share the same INI keys, the same bounds of 1 and
    // MaxLinkDeadlineSeconds and the same fallbacks.
    settings.readSeconds = SecondsSetting(LeIniSimples(QStringLiteral("DADOS"), QLatin1String(ServerReadDeadlineKey)), 1,
                                          MaxLinkDeadlineSeconds, RemoteSettings::DefaultReadSeconds);
    settings.writeSeconds = SecondsSetting(LeIniSimples(QStringLiteral("DADOS"), QLatin1String(ServerWriteDeadlineKey)), 1,
                                           MaxLinkDeadlineSeconds, RemoteSettings::DefaultWriteSeconds);
}
