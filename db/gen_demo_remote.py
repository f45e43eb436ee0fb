#!/usr/bin/env python3
"""Writes demo_erp.sql and demo_integracao.sql: the ERP and integration demo data of the
timber yard, matched to the demo catalogue (run once; the output is committed)."""
import os
import random
import re

random.seed(11)
here = os.path.dirname(os.path.abspath(__file__))


def q(v):
    if v is None:
        return "NULL"
    if isinstance(v, (int, float)):
        return repr(v)
    return "'" + str(v).replace("'", "''") + "'"


def write_script(name, title, lines):
    with open(os.path.join(here, name), 'w', encoding='utf-8') as f:
        f.write("/* %s: written by gen_demo_remote.py. */\n" % title)
        f.write('\n'.join(lines) + '\n')


# The catalogue's products, read back from its demo script.
cat_cols = None
catalogue = []
for line in open(os.path.join(here, 'demo_catalogo.sql'), encoding='utf-8'):
    m = re.match(r"INSERT INTO PRODUTOS \((.*?)\) VALUES \((.*)\);$", line.strip())
    if not m:
        continue
    names = [c.strip() for c in m.group(1).split(',')]
    values = re.findall(r"NULL|'(?:[^']|'')*'|-?[0-9.]+", m.group(2))
    row = {}
    for n, v in zip(names, values):
        if v == 'NULL':
            row[n] = None
        elif v.startswith("'"):
            row[n] = v[1:-1].replace("''", "'")
        else:
            row[n] = float(v) if '.' in v else int(v)
    catalogue.append(row)
assert len(catalogue) == 306, len(catalogue)

group_ref = {1: 'MS01', 2: 'VG01', 3: 'CP01', 4: 'TB01', 5: 'PD01', 6: 'FE01', 7: 'TE01', 8: 'MB01', 9: 'FE01', 10: 'TV01'}
unit_um = {1: 'M3', 2: 'ML', 3: 'UN', 4: 'M2', 5: 'PC', 6: 'KG', 7: 'CX', 99: 'UN'}

# ---------------------------------------------------------------- ERP
erp = []
w = erp.append

groups = [('MS01', 'MADEIRA SERRADA', ' '), ('VG01', 'VIGAS E CAIBROS', ' '), ('CP01', 'COMPENSADOS', ' '),
          ('TB01', 'TABUAS', ' '), ('PD01', 'PISOS E DECKS', ' '), ('FE01', 'FERRAGENS', ' '),
          ('TE01', 'TELHAS', ' '), ('MB01', 'MADEIRA BRUTA', ' '),
          # not in the catalogue yet
          ('RP01', 'RIPAS E SARRAFOS', ' '), ('ES01', 'ESQUADRIAS', ' '), ('IM01', 'IMPERMEABILIZANTES', ' '),
          ('LM01', 'LAMINADOS E FOLHAS', ' '),
          # deleted in the ERP
          ('AC01', 'ACABAMENTOS (EXCLUIDO)', '*')]
for i, (code, desc, dele) in enumerate(groups, 1):
    w("INSERT INTO SBM010 (BM_FILIAL, BM_GRUPO, BM_DESC, D_E_L_E_T_, R_E_C_N_O_) VALUES ('01', %s, %s, %s, %d);"
      % (q(code), q(desc), q(dele), i))

locations = [('01', 'PATIO A'), ('02', 'GALPAO 1'), ('03', 'GALPAO 2'), ('04', 'ESTUFA'),
             ('05', 'SERRARIA'), ('06', ' '), ('07', 'DEPOSITO BAIRRO NOVO')]
for i, (code, desc) in enumerate(locations, 1):
    w("INSERT INTO NNR010 (NNR_FILIAL, NNR_CODIGO, NNR_DESCRI, D_E_L_E_T_, R_E_C_N_O_) VALUES ('01', %s, %s, ' ', %d);"
      % (q(code), q(desc), i))

erp_products = []


def erp_product(**p):
    d = dict(B1_FILIAL='01', B1_COD='', B1_DESC='', B1_TIPO='PA', B1_UM='PC', B1_LOCPAD='01', B1_GRUPO='MS01',
             B1_PRV1=0.0, B1_MSBLQL='2', B1_TS='501', B1_TE='001', B1_SEGUM='M3', B1_CUSTD=0.0, B1_MARKUP=35.0,
             B1_RASTRO='L', B1_POSIPI='44071100', B1_X_MOEDA='1', B1_CONV=1.0, B1_X_ESPEC=' ', B1_COMIS=0.0,
             B1_X_BTPLP=' ', B1_PROC=' ', B1_X_UMIDA=' ', B1_X_BTMMP=' ', B1_X_BTMMB=' ', B1_X_CMPRP=' ',
             B1_X_M3PLP=0.0, B1_X_M3MMP=0.0, B1_X_M3MMB=0.0, D_E_L_E_T_=' ', R_E_C_N_O_=len(erp_products) + 1)
    d.update(p)
    erp_products.append(d)
    return d


# Catalogue products 1..120 (raw boards, the first species) and the company's plywood,
# hardware and roofing are ERP products; their code is the catalogue reference.
for c in catalogue:
    n = c['CODPRODUTO']
    if not (n <= 120 or 281 <= n <= 299):
        continue
    price = c['PRECOVENDA'] or 0.0
    loc = {1: '01', 2: '02', 3: '03', 4: '04'}.get(c['CODLOCALESTOQUE'], '01')
    erp_product(B1_COD=c['REFERENCIA'], B1_DESC=c['DESCRICAO'], B1_UM=unit_um.get(c['CODUNIDADE'], 'UN'),
                B1_LOCPAD=loc, B1_GRUPO=group_ref[c['CODGRUPO']], B1_PRV1=round(price * 1.08, 2),
                B1_CUSTD=c['CUSTOSTANDARD'] or 0.0, B1_POSIPI=c['CODNCM'] or ' ', B1_X_ESPEC=c['ESPECIE'] or ' ',
                B1_RASTRO='L' if c['CONTROLALOTE'] == 'L' else 'N', B1_CONV=c['FATORCONVERSAO'] or 1.0,
                B1_TIPO='MP' if c['TIPO'] == 'MAP' else 'PA', B1_COMIS=1.5, B1_X_UMIDA='12%',
                B1_X_M3PLP=c['CONSUMOMATPRIMA'] or 0.0)

# Blocked in the ERP: some catalogue products the ERP has stopped selling.
for d in random.sample([d for d in erp_products if d['B1_GRUPO'] in ('TB01', 'VG01')], 8):
    d['B1_MSBLQL'] = '1'

# ERP products not yet in the catalogue.
new_woods = [('IPE', 'IPÊ'), ('CUM', 'CUMARU'), ('PIN', 'PINUS'), ('EUC', 'EUCALIPTO'), ('GAR', 'GARAPEIRA'),
             ('CED', 'CEDRINHO'), ('MAC', 'MAÇARANDUBA')]
code = 400
for ref, name in new_woods:
    for shape, dims, grp in [('RIPA', '1,5X5', 'RP01'), ('SARRAFO', '2,5X7', 'RP01'), ('BATENTE', '4X14', 'ES01'),
                             ('RODAPE', '1,5X10', 'LM01')]:
        code += 1
        price = round(random.uniform(8, 95), 2)
        erp_product(B1_COD='MD%05d' % code, B1_DESC='%s %s %s 3,00M' % (shape, name, dims), B1_UM='PC',
                    B1_LOCPAD=random.choice(['01', '02', '05', '06']), B1_GRUPO=grp, B1_PRV1=price,
                    B1_CUSTD=round(price * 0.6, 2), B1_X_ESPEC=ref, B1_X_BTPLP=dims.replace(',', '.'),
                    B1_X_UMIDA='14%', B1_X_M3PLP=round(random.uniform(0.001, 0.02), 4))
for desc, grp, um, price in [('MANTA ASFALTICA 3MM 10M2', 'IM01', 'UN', 289.0), ('IMPERMEABILIZANTE DE LAJE 18L', 'IM01', 'UN', 219.9),
                             ('FOLHA DE LAMINADO FREIJO 0,6MM', 'LM01', 'M2', 18.5), ('PORTA MACICA ANGELIM 2,10X0,80', 'ES01', 'UN', 689.0),
                             ('JANELA VENEZIANA CEDRINHO 1,00X1,20', 'ES01', 'UN', 845.0), ('KIT DECK MODULAR CUMARU 50X50', 'PD01', 'UN', 79.9),
                             ('ESCADA DE MADEIRA 7 DEGRAUS', 'ZZ99', 'UN', 399.0)]:
    code += 1
    erp_product(B1_COD='MD%05d' % code, B1_DESC=desc, B1_UM=um, B1_LOCPAD=random.choice(['02', '03', '07', '09']),
                B1_GRUPO=grp, B1_PRV1=price, B1_CUSTD=round(price * 0.55, 2), B1_RASTRO='N', B1_POSIPI='44189900')
kit_deck = 'MD%05d' % (code - 1)
# Blocked and deleted ERP-only rows; products of the deleted group.
for desc, blq, dele, grp in [('TABUA PINUS AUTOCLAVADO 2,5X15 (BLOQ)', '1', ' ', 'TB01'), ('CAIBRO EUCALIPTO TRATADO 5X7 (BLOQ)', '1', ' ', 'VG01'),
                             ('VIGA PEROBA 6X12 3,00M (EXCLUIDO)', '2', '*', 'VG01'), ('COMPENSADO VIROLA 4MM (EXCLUIDO)', '2', '*', 'CP01'),
                             ('VERNIZ PU BRILHANTE 900ML', '2', ' ', 'AC01'), ('SELADOR ACRILICO 3,6L', '2', ' ', 'AC01')]:
    code += 1
    erp_product(B1_COD='MD%05d' % code, B1_DESC=desc, B1_MSBLQL=blq, D_E_L_E_T_=dele, B1_GRUPO=grp, B1_PRV1=round(random.uniform(20, 150), 2))
# Codes in other formats the ERP also holds.
erp_product(B1_COD='PRG-1827', B1_DESC="PREGO 18X27 C/ CABECA (CX 1KG) D'OURO", B1_UM='CX', B1_GRUPO='FE01', B1_PRV1=21.9, B1_RASTRO='N', B1_POSIPI='73170090')
erp_product(B1_COD='0000123', B1_DESC='LONA PLASTICA PRETA 4X100M', B1_UM='UN', B1_GRUPO='ZZ99', B1_PRV1=349.0, B1_RASTRO='N', B1_LOCPAD='06')

cols = list(erp_products[0].keys())
for d in erp_products:
    w("INSERT INTO SB1010 (%s) VALUES (%s);" % (', '.join(cols), ', '.join(q(d[c]) for c in cols)))

# Lot balances: several lots for the products that control lots.
lot_recno = 0
for d in erp_products:
    if d['B1_RASTRO'] != 'L' or random.random() < 0.35:
        continue
    for k in range(random.choice([1, 2, 3, 4])):
        lot_recno += 1
        nulls = random.random() < 0.15
        dims = None if nulls else (random.choice([2.5, 5.0, 6.0]), random.choice([10.0, 12.0, 20.0, 30.0]), random.choice([200.0, 300.0, 400.0]))
        pieces = None if nulls else float(random.randint(5, 120))
        saldo = random.choice([0.0, round(random.uniform(0.2, 18), 3), round(random.uniform(0.2, 18), 3), None if nulls else 1.0])
        dele = '*' if random.random() < 0.06 else ' '
        w("INSERT INTO SB8010 (B8_FILIAL, B8_PRODUTO, B8_LOCAL, B8_LOTECTL, B8_NPECAS, B8_XQTDPEC, B8_XALTURA, B8_XLARGUR, B8_XCOMPRI, B8_SALDO, D_E_L_E_T_, R_E_C_N_O_) "
          "VALUES ('01', %s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %d);"
          % (q(d['B1_COD']), q(d['B1_LOCPAD']), q('L26%05d' % (1000 + lot_recno)), q(pieces), q(pieces),
             q(dims[0] if dims else None), q(dims[1] if dims else None), q(dims[2] if dims else None), q(saldo), q(dele), lot_recno))

write_script('demo_erp.sql', 'ERP demo data', erp)

# ---------------------------------------------------------------- integration
it = []
w = it.append
w("INSERT INTO FILIAIS (CODFILIAL, NOME) VALUES (1, 'MATRIZ - RODOVIA BR 364');")
w("INSERT INTO FILIAIS (CODFILIAL, NOME) VALUES (2, 'FILIAL CENTRO');")
w("INSERT INTO FILIAIS (CODFILIAL, NOME) VALUES (3, 'LOJA MATERIAIS');")

species = [('IPÊ', 'A', 'Handroanthus serratifolius', 'Bignoniaceae', 'IPE'),
           ('JATOBÁ', 'A', 'Hymenaea courbaril', 'Fabaceae', 'JAT'),
           ('CUMARU', 'A', 'Dipteryx odorata', 'Fabaceae', 'CUM'),
           ('ANGELIM PEDRA', 'A', 'Hymenolobium petraeum', 'Fabaceae', 'ANG'),
           ('PINUS', 'A', 'Pinus elliottii', 'Pinaceae', 'PIN'),
           ('EUCALIPTO', 'A', 'Eucalyptus grandis', 'Myrtaceae', 'EUC'),
           ('GARAPEIRA', 'A', 'Apuleia leiocarpa', 'Fabaceae', 'GAR'),
           ('CEDRINHO', 'A', 'Erisma uncinatum', 'Vochysiaceae', 'CED'),
           ('MAÇARANDUBA', 'A', 'Manilkara huberi', 'Sapotaceae', 'MAC'),
           ('TAUARI', 'A', 'Couratari guianensis', 'Lecythidaceae', 'TAU'),
           # without reference yet
           ('ITAÚBA', 'A', 'Mezilaurus itauba', 'Lauraceae', None),
           ('CUPIÚBA', 'A', 'Goupia glabra', 'Goupiaceae', ''),
           ('FREIJÓ', 'A', 'Cordia goeldiana', 'Boraginaceae', None),
           ('PEROBA ROSA', 'A', 'Aspidosperma polyneuron', 'Apocynaceae', ''),
           ("PAU D'ARCO", 'A', 'Handroanthus impetiginosus', 'Bignoniaceae', None),
           # inactive
           ('MOGNO', 'I', 'Swietenia macrophylla', 'Meliaceae', 'MOG'),
           ('CEREJEIRA', 'I', 'Amburana cearensis', 'Fabaceae', None),
           ('VIROLA', 'I', 'Virola surinamensis', 'Myristicaceae', 'VIR')]
for i, (desc, status, sci, fam, ref) in enumerate(species, 1):
    w("INSERT INTO ESPECIES (CODESPECIE, DESCRICAO, STATUS, NOMECIENTIFICO, FAMILIA, REFERENCIA) VALUES (%d, %s, %s, %s, %s, %s);"
      % (i, q(desc), q(status), q(sci), q(fam), q(ref)))
w("SET GENERATOR GEN_ESPECIES TO %d;" % len(species))

# Stock movements of some catalogue products: entries by lot, then sales and transfers.
mov = 0
origins_in = [('NOTA FISCAL DE ENTRADA', 'NFE'), ('PRODUCAO SERRARIA', 'OP'), ('TRANSFERENCIA', 'TRF')]
origins_out = [('PEDIDO DE VENDA', 'PV'), ('ROMANEIO DE CARGA', 'ROM'), ('PERDA / QUEBRA', 'AJU')]
stocked = list(range(1, 41)) + list(range(281, 291)) + [300, 306]
for n in stocked:
    c = catalogue[n - 1]
    um = unit_um.get(c['CODUNIDADE'], 'UN')
    for l in range(random.choice([1, 2, 3])):
        lot = 'L26%04d' % (n * 10 + l)
        measures = (None, None, None) if (n % 13 == 0) else (
            random.choice([200.0, 300.0, 400.0]), random.choice([10.0, 20.0, 30.0]), random.choice([2.5, 5.0]))
        branch = random.choice([1, 1, 2]) if c['CODEMPRESA'] == 1 else 3
        balance = 0.0
        day = random.randint(1, 20)
        for k in range(random.choice([1, 2, 3, 4])):
            mov += 1
            entry = k == 0 or random.random() < 0.3
            qty = round(random.uniform(1, 60), 3) if entry else round(min(balance, random.uniform(0.5, 25)), 3)
            balance = round(balance + (qty if entry else -qty), 3)
            origin, kind = random.choice(origins_in if entry else origins_out)
            price = c['PRECOVENDA'] or 1.0
            w("INSERT INTO ESTOQUE (IDESTOQUE, CODPRODUTO, REFERENCIA, UM, ORIGEM, TIPOMOV, DATA, LOTE, QTD, COMPRIMENTO, "
              "CABECEIRA, LARGURA, ESPESSURA, SALDOLOTE, SALDO, IDORIGEM, TIPORIGEM, TOTAL, CODFILIAL) VALUES "
              "(%d, %d, %s, %s, %s, %s, '2026-%02d-%02d', %s, %s, %s, %s, %s, %s, %s, %s, %d, %s, %s, %d);"
              % (mov, n, q(c['REFERENCIA']), q(um), q(origin), q('ENTRADA' if entry else 'SAIDA'), 9 + k, day,
                 q(lot), q(qty), q(measures[0]), q(measures[1] / 2 if measures[1] else None), q(measures[1]), q(measures[2]),
                 q(balance), q(qty if entry else -qty), 5000 + mov, q(kind), q(round(qty * price, 2)), branch))
w("SET GENERATOR GEN_ESTOQUE TO %d;" % mov)

def desc_of(n):
    return catalogue[n - 1]['DESCRICAO']


# Compositions: a deck kit of the ERP not yet in the catalogue, and two catalogue products.
compositions = [(1, kit_deck, 'KIT DECK MODULAR CUMARU 50X50', [
                    ('MD00083', desc_of(83), 2.5, 50.0, 2, 45.0, 3, 10.0, 2.0, 'TABUA', 0.5, 'PC'),
                    ('MD00289', desc_of(289), 0.05, None, None, None, None, None, None, 'FERRAGEM', None, 'KG'),
                    ('MD00291', desc_of(291), 12, None, None, None, None, None, None, 'FERRAGEM', None, 'UN')]),
                (2, 'MD00014', desc_of(14) + ' (COM CABECEIRA)', [
                    ('MD00001', desc_of(1), 0.015, 30.0, 2, None, None, 30.0, 2.5, 'MATERIA PRIMA', 2.0, 'M3')]),
                (3, 'MD00020', desc_of(20) + ' MONTADA', [
                    ('MD00001', desc_of(1), 0.0144, 12.0, 2, 6.0, 4, 12.0, 6.0, 'MATERIA PRIMA', 2.0, 'M3'),
                    ('MD00290', desc_of(290), 4, None, None, None, None, None, None, 'FERRAGEM', None, 'UN')])]
item = 0
for cod, idtotus, desc, items in compositions:
    w("INSERT INTO COMPOSICAO (CODCOMPOSICAO, IDTOTUS, DESCRICAO) VALUES (%d, %s, %s);" % (cod, q(idtotus), q(desc)))
    for i in items:
        item += 1
        w("INSERT INTO ITENSCOMPOSICAO (CODITEMCOMPOSICAO, CODCOMPOSICAO, IDTOTUS, DESCRICAO, QTD, CABECEIRA, QUANTCAB, PERNA, "
          "QUANTPERNA, LARGURA, ESPESSURA, TIPO, MEDIDA, UM) VALUES (%d, %d, %s);" % (item, cod, ', '.join(q(v) for v in i)))

write_script('demo_integracao.sql', 'Integration demo data', it)
