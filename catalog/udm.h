#pragma once
#include "catalog/clientdataset.h"
#include "catalog/localprovider.h"
#include "catalog/remoteprovider.h"
#include <QObject>
#include <QStringList>
#include <memory>

// The data module: owns every connection and shared dataset for the whole run.
// The run's Catalogue holds it; windows reach their datasets through the one they are given.
class TDm : public QObject
{
    Q_OBJECT
public:
    // Default address of the SOAP-side endpoint.
    static const QString DefaultSoapUrl;
    // Defaults of the integration server connection when the INI leaves them empty.
    static const QString DefaultServerHost;
    static const int DefaultServerPort;

    // Makes the connections and datasets; DataModuleCreate then reads the settings and the company.
    explicit TDm(QObject *parent = nullptr);
    ~TDm() override;

    QString _CodEmpresa;

    QString LeIniSimples(const QString &CHAVE, const QString &CAMPO) const;
    void SalvaIniSimples(const QString &CHAVE, const QString &CAMPO, const QString &VALOR) const;
    int GeraCodigoCds(const QString &Gen);

    // Connections. The catalogue connection's name is unique per data module, so that two of them (two
    // seats in one test process) do not take each other's connection.
    LocalConnection FDTalvero{ConnectionName()};
    RemoteConnection SQLConnection1{QStringLiteral("SQLConnection1")};
    RemoteConnection SoapConnection1{QStringLiteral("SoapConnection1")};

    // Local providers.
    LocalProvider DspPesquisa{QStringLiteral("DspPesquisa"), &FDTalvero};
    LocalProvider DspPesqAuxliar{QStringLiteral("DspPesqAuxliar"), &FDTalvero};
    LocalProvider DspExec{QStringLiteral("DspExec"), &FDTalvero};

    // Remote providers, by the names the server knows them.
    RemoteProvider DspPesqProteus{QStringLiteral("DspPesqProteus"), &SQLConnection1};
    RemoteProvider DspPesqTalveroDesktop{QStringLiteral("DspPesqTalveroDesktop"), &SQLConnection1};
    RemoteProvider DSpPesquisaIntegracao{QStringLiteral("DSpPesquisaIntegracao"), &SQLConnection1};
    RemoteProvider DspExecIntegracao{QStringLiteral("DspExecIntegracao"), &SQLConnection1};
    RemoteProvider DSpPesqTalvero{QStringLiteral("DSpPesqTalvero"), &SoapConnection1};

    // Client datasets.
    ClientDataSet *CdsPesquisa;
    ClientDataSet *CdsPesqAuxiliar;
    ClientDataSet *CdsPesqProd;
    ClientDataSet *CdsCadProduto;
    ClientDataSet *CdsExec;
    ClientDataSet *CdsGrupos;
    ClientDataSet *CdsFabricantes;
    ClientDataSet *CdsUnidades;
    ClientDataSet *CdsLocalEstoque;
    ClientDataSet *CdsFiliais;
    ClientDataSet *CdsFornProd;
    ClientDataSet *CdsTabPreco;
    ClientDataSet *CdsPesqSimplesGeral;
    ClientDataSet *CdsPesqZudav;
    ClientDataSet *CdsPesqZudavAux;
    ClientDataSet *CdsPesqTlOnline;
    ClientDataSet *CdsEstoqueVerko;
    ClientDataSet *CdsPesqTlWeb;
    ClientDataSet *CdsExecTlWeb;
    ClientDataSet *CdsLkEspecies;
    ClientDataSet *CdsLote;
    ClientDataSet *CdsItensComposicao;

    // The design-time text of the product list.
    static const QString PesqProdSql;

    void CdsCadProdutoAfterInsert(ClientDataSet &ds);
    void CdsTabPrecoAfterInsert(ClientDataSet &ds);
    void SQLConnection1BeforeConnect(RemoteConnection &connection);
    // The deadlines of requests to the integration server, from the INI (ESPERASERVIDOR, ESPERAGRAVACAO).
    void readServerDeadlines(RemoteSettings &settings);

    // The creation steps with the program's arguments (without the program name). The first step that
    // fails ends them and throws a DataError with the text to show; the module stays usable as far as
    // it got. It shows nothing itself.
    void DataModuleCreate(const QStringList &arguments);

private:
    static QString ConnectionName();
    ClientDataSet *makeDataSet(const QString &name, Provider *provider, const QString &sql = QString());
    QString companyFromDatabase();
};
