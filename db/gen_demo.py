#!/usr/bin/env python3
"""Writes demo_catalogo.sql: the demo catalogue of a timber yard (run once; the output is committed)."""
import random

random.seed(7)
out = []
w = out.append

def q(v):
    if v is None:
        return "NULL"
    if isinstance(v, (int, float)):
        return repr(v)
    return "'" + str(v).replace("'", "''") + "'"

w("INSERT INTO EMPRESA (CODEMPRESA, NOME) VALUES (1, 'Madeireira Verde Vale Ltda');")
w("INSERT INTO EMPRESA (CODEMPRESA, NOME) VALUES (2, 'Verde Vale Materiais de Construção');")

units = [(1, 'METRO CUBICO', 'M3'), (2, 'METRO LINEAR', 'ML'), (3, 'UNIDADE', 'UN'),
         (4, 'METRO QUADRADO', 'M2'), (5, 'PECA', 'PC'), (6, 'QUILO', 'KG'), (7, 'CAIXA', 'CX')]
for u in units:
    w("INSERT INTO UNIDADEMEDIDA (CODUNIDADE, DESCRICAO, SIGLA, EQUIVALENCIA, PADRAO) VALUES (%d, %s, %s, 1, 'N');" % (u[0], q(u[1]), q(u[2])))

groups = [(1, 'MADEIRA SERRADA', 1, 'MS01'), (2, 'VIGAS E CAIBROS', 1, 'VG01'), (3, 'COMPENSADOS', 1, 'CP01'),
          (4, 'TABUAS', 1, 'TB01'), (5, 'PISOS E DECKS', 1, 'PD01'), (6, 'FERRAGENS', 1, 'FE01'),
          (7, 'TELHAS', 1, 'TE01'), (8, 'MADEIRA BRUTA', 1, 'MB01'),
          (9, 'FERRAGENS', 2, 'FE01'), (10, 'TINTAS E VERNIZES', 2, 'TV01')]
for g in groups:
    w("INSERT INTO GRUPO (CODGRUPO, DESCRICAO, CODEMPRESA, STATUS, LIXEIRA, REFGRUPO) VALUES (%d, %s, %d, 'A', 'N', %s);" % (g[0], q(g[1]), g[2], q(g[3])))
w("INSERT INTO GRUPO (CODGRUPO, DESCRICAO, CODEMPRESA, STATUS, LIXEIRA, REFGRUPO) VALUES (11, 'PAINEIS (DESATIVADO)', 1, 'I', 'N', 'PN01');")

makers = [(1, 'PRODUCAO PROPRIA', 1, 'A', 'S'), (2, 'MADEIREIRA RIO NEGRO', 1, 'A', 'N'),
          (3, 'COMPENSADOS SUL', 1, 'A', 'N'), (4, 'FERRAGENS GERDAU', 1, 'A', 'N'),
          (5, 'SERRARIA ANTIGA', 1, 'I', 'N'), (6, 'PRODUCAO PROPRIA', 2, 'A', 'S'), (7, 'TINTAS CORAL', 2, 'A', 'N')]
for m in makers:
    w("INSERT INTO FABRICANTE (CODFABRICANTE, DESCRICAO, CODEMPRESA, STATUS, LIXEIRA, PADRAO) VALUES (%d, %s, %d, %s, 'N', %s);" % (m[0], q(m[1]), m[2], q(m[3]), q(m[4])))

locs = [(1, 'PATIO A', 'A', 1), (2, 'GALPAO 1', 'A', 1), (3, 'GALPAO 2', 'A', 1), (4, 'ESTUFA', 'A', 1),
        (5, 'DEPOSITO ANTIGO', 'I', 1), (6, 'LOJA', 'A', 2)]
for l in locs:
    w("INSERT INTO LOCALDEESTOQUE (CODLOCALESTOQUE, DESCRICAO, STATUS, LIXEIRA, CODEMPRESA) VALUES (%d, %s, %s, 'N', %d);" % (l[0], q(l[1]), q(l[2]), l[3]))

branches = [(1, 1, 'MATRIZ - RODOVIA BR 364', 'Rod. BR 364 km 12', '76801000'), (2, 1, 'FILIAL CENTRO', 'Av. Sete de Setembro', '76801100'),
            (3, 2, 'LOJA MATERIAIS', 'Rua Dom Pedro II', '76801200')]
for b in branches:
    w("INSERT INTO FILIAIS (CODFILIAL, CODEMPRESA, NOME, ENDERECO, CEP) VALUES (%d, %d, %s, %s, %s);" % (b[0], b[1], q(b[2]), q(b[3]), q(b[4])))

suppliers = [(1, 'SERRARIA SAO JOAO LTDA', 'F001', 'A'), (2, 'MADEIRAS DO NORTE EIRELI', 'F002', 'A'),
             (3, 'COMPENSADOS PARANA S.A.', 'F003', 'A'), (4, 'METALURGICA UNIAO', 'F004', 'A'),
             (5, 'FLORESTAL AMAZONIA (INATIVO)', 'F005', 'I'), (6, "MADEIREIRA D'OESTE", 'F006', 'A')]
for s in suppliers:
    w("INSERT INTO FORNECEDORES (CODFORNECEDOR, NOME, REFERENCIA, STATUS) VALUES (%d, %s, %s, %s);" % (s[0], q(s[1]), q(s[2]), q(s[3])))

species = [('IPE', 'IPÊ'), ('JAT', 'JATOBÁ'), ('CUM', 'CUMARU'), ('ANG', 'ANGELIM PEDRA'), ('PIN', 'PINUS'),
           ('EUC', 'EUCALIPTO'), ('GAR', 'GARAPEIRA'), ('CED', 'CEDRINHO'), ('MAC', 'MAÇARANDUBA'), ('TAU', 'TAUARI')]

cols = ("CODPRODUTO, CODMOEDA, CODFABRICANTE, CODUNIDADE, CODGRUPO, DESCRICAO, CODBARRAS, PRECOCUSTO, PRECOVENDA, "
        "COMISSAO, TIPO, STATUS, PRECOCOMPRA, REFERENCIA, CODLOCALESTOQUE, LIXEIRA, CODFILIAL, DATAATUALIZACAO, CODEMPRESA, "
        "CODNCM, CST, ORIGEM, CFOP, CEST, ESPECIE, FATORCONVERSAO, MOEDA, BLOQUEADO, CONTROLALOTE, MARKUP, CUSTOSTANDARD, "
        "SEGUM, MODELO, SKU, PRODUCAOESTOQUE, CODPRODMATERIAPRIMA, CONSUMOMATPRIMA, TIPOCALCCONSUMO, NOMECOMERCIAL, ESTOQUEMINIMO")
code = 0
products = []

def product(**p):
    global code
    code += 1
    d = dict(CODPRODUTO=code, CODMOEDA=1, CODFABRICANTE=1, CODUNIDADE=1, CODGRUPO=1, DESCRICAO='', CODBARRAS=None,
             PRECOCUSTO=None, PRECOVENDA=None, COMISSAO=0.0, TIPO='PRD', STATUS='A', PRECOCOMPRA=None,
             REFERENCIA='MD%05d' % code, CODLOCALESTOQUE=1, LIXEIRA='N', CODFILIAL=1, DATAATUALIZACAO='2026-11-20',
             CODEMPRESA=1, CODNCM='44071100', CST='000', ORIGEM='0', CFOP='5102', CEST=None, ESPECIE=None,
             FATORCONVERSAO=1.0, MOEDA='1', BLOQUEADO='2', CONTROLALOTE='L', MARKUP=35.0, CUSTOSTANDARD=None,
             SEGUM=None, MODELO=None, SKU=None, PRODUCAOESTOQUE='N', CODPRODMATERIAPRIMA=None, CONSUMOMATPRIMA=None,
             TIPOCALCCONSUMO=None, NOMECOMERCIAL=None, ESTOQUEMINIMO=0.0)
    d.update(p)
    products.append(d)
    return d

# Raw boards first: the sawn products use them as raw material.
raw = {}
for ref, name in species:
    price = round(random.uniform(1400, 5200), 2)
    raw[ref] = product(CODGRUPO=8, DESCRICAO='PRANCHA BRUTA %s' % name, PRECOVENDA=price, PRECOCUSTO=round(price * 0.62, 2),
                       PRECOCOMPRA=round(price * 0.58, 2), ESPECIE=ref, CODLOCALESTOQUE=1, MODELO='BRUTA',
                       NOMECOMERCIAL='Prancha bruta de %s' % name.lower(), CODFABRICANTE=2, TIPO='MAP')

shapes = [('TABUA', 4, '2,5X30', 0.0075, 'TB'), ('TABUA', 4, '2,5X20', 0.005, 'TB'), ('VIGA', 2, '6X12', 0.0072, 'VG'),
          ('VIGA', 2, '6X16', 0.0096, 'VG'), ('CAIBRO', 2, '5X6', 0.003, 'CB'), ('RIPA', 2, '1,5X5', 0.00075, 'RP'),
          ('DECK', 5, '2X10', 0.002, 'DK'), ('SARRAFO', 2, '2,5X10', 0.0025, 'SR'), ('PRANCHA', 1, '5X30', 0.015, 'PR')]
lengths = ['2,00M', '3,00M', '4,00M']
for ref, name in species:
    for shape, grp, dims, m3, model in shapes:
        for length in lengths:
            meters = float(length[0])
            consumo = round(m3 * meters, 5)
            p = product(CODGRUPO=grp, DESCRICAO='%s %s %s %s' % (shape, name, dims, length),
                        CODUNIDADE=5 if shape != 'DECK' else 4, ESPECIE=ref, MODELO=model + dims.replace(',', '')[:6],
                        CODBARRAS='789%010d' % (1000000 + code), CODLOCALESTOQUE=random.choice([1, 2, 3, 4]),
                        CODFILIAL=random.choice([1, 2]), CODFABRICANTE=random.choice([1, 1, 2]),
                        CODPRODMATERIAPRIMA=raw[ref]['CODPRODUTO'], CONSUMOMATPRIMA=consumo, TIPOCALCCONSUMO='1',
                        PRECOVENDA=round(raw[ref]['PRECOVENDA'] * consumo, 2), NOMECOMERCIAL='%s de %s' % (shape.capitalize(), name.lower()),
                        SKU='%s-%s-%s' % (shape[:3], ref, length[0]), ESTOQUEMINIMO=float(random.choice([0, 10, 20, 50])),
                        SEGUM='M3', CUSTOSTANDARD=round(raw[ref]['PRECOVENDA'] * consumo * 0.6, 2))
            p['PRECOCUSTO'] = round(p['PRECOVENDA'] * 0.6, 2)
            p['PRECOCOMPRA'] = round(p['PRECOVENDA'] * 0.55, 2)

plywood = [('COMPENSADO NAVAL 18MM 2,20X1,60', 289.9), ('COMPENSADO NAVAL 12MM 2,20X1,60', 199.9),
           ('COMPENSADO RESINADO 10MM', 119.5), ('COMPENSADO PLASTIFICADO 18MM', 239.0),
           ('OSB 15MM 2,44X1,22', 98.9), ('MDF CRU 15MM 2,75X1,85', 189.0), ('CHAPA DURATEX 3MM', 45.5)]
for name, price in plywood:
    product(CODGRUPO=3, DESCRICAO=name, CODUNIDADE=3, PRECOVENDA=price, PRECOCUSTO=round(price * 0.7, 2),
            PRECOCOMPRA=round(price * 0.65, 2), CODFABRICANTE=3, CODNCM='44123100', CODBARRAS='789%010d' % (2000000 + code),
            NOMECOMERCIAL=name.title(), CODLOCALESTOQUE=2)

hardware = [('PREGO 18X27 CABECA CHATA', 6, 18.9), ('PREGO 17X21', 6, 17.5), ('PARAFUSO FRANCES 3/8X6', 3, 2.4),
            ('PARAFUSO SEXTAVADO 1/4X2', 3, 0.65), ('CANTONEIRA GALVANIZADA 3X3', 3, 4.8), ('DOBRADICA 3 1/2', 3, 9.9),
            ('ARRUELA LISA 3/8', 3, 0.2), ('GRAMPO PARA CERCA 1X9', 6, 22.0)]
for name, unit, price in hardware:
    product(CODGRUPO=6, DESCRICAO=name, CODUNIDADE=unit, PRECOVENDA=price, PRECOCUSTO=round(price * 0.5, 2),
            PRECOCOMPRA=round(price * 0.45, 2), CODFABRICANTE=4, CODNCM='73170090', CONTROLALOTE='N',
            CODBARRAS='789%010d' % (3000000 + code), CODLOCALESTOQUE=3, NOMECOMERCIAL=name.title(), ESPECIE=None)

for name, price in [('TELHA FIBROCIMENTO 2,44X1,10 6MM', 59.9), ('TELHA CERAMICA PORTUGUESA', 2.9),
                    ('CUMEEIRA FIBROCIMENTO', 24.5), ('TELHA ECOLOGICA ONDULADA', 42.0)]:
    product(CODGRUPO=7, DESCRICAO=name, CODUNIDADE=3, PRECOVENDA=price, PRECOCUSTO=round(price * 0.6, 2),
            CODFABRICANTE=1, CODNCM='68114000', CODLOCALESTOQUE=1, NOMECOMERCIAL=name.title(), CONTROLALOTE='N')

# Company 2: a small building-materials shop.
for name, grp, price in [('PREGO 18X27 CABECA CHATA', 9, 19.9), ('VERNIZ MARITIMO 3,6L', 10, 129.0),
                         ('STAIN IMPREGNANTE IPE 3,6L', 10, 149.0), ('SELADORA PARA MADEIRA 3,6L', 10, 89.9),
                         ('TABUA IPE 2,5X30 3,00M', 9, 310.0)]:
    product(CODEMPRESA=2, CODGRUPO=grp, DESCRICAO=name, CODUNIDADE=3, PRECOVENDA=price, PRECOCUSTO=round(price * 0.6, 2),
            CODFABRICANTE=7 if grp == 10 else 6, CODLOCALESTOQUE=6, CODFILIAL=3, NOMECOMERCIAL=name.title(),
            CODNCM='32089010')

# Inactive, deleted and odd rows.
for p in random.sample([p for p in products if p['CODEMPRESA'] == 1 and p['CODGRUPO'] in (2, 4)], 8):
    p['STATUS'] = 'I'
    p['BLOQUEADO'] = '1'
for p in random.sample([p for p in products if p['CODEMPRESA'] == 1 and p['STATUS'] == 'A' and p['CODGRUPO'] in (2, 4, 5)], 4):
    p['LIXEIRA'] = 'S'
products[-6]['LIXEIRA'] = ''   # an empty deletion mark hides the product too
product(DESCRICAO='LIXA PARA MADEIRA GRAO 80 (SEM UNIDADE)', CODGRUPO=6, CODUNIDADE=99, PRECOVENDA=1.5, LIXEIRA=None,
        NOMECOMERCIAL='Lixa grão 80', CODLOCALESTOQUE=None, CODFILIAL=None)
product(DESCRICAO="ROLO DE CORDA D'AGUA 10M", CODGRUPO=6, CODUNIDADE=3, PRECOVENDA=12.0, LIXEIRA=None,
        NOMECOMERCIAL="Corda d'água", CODBARRAS=None, CODLOCALESTOQUE=2)

for p in products:
    names = [c.strip() for c in cols.split(',')]
    w("INSERT INTO PRODUTOS (%s) VALUES (%s);" % (cols, ', '.join(q(p[n]) for n in names)))

fp = 0
for p in products[:60]:
    for s in random.sample([1, 2, 3, 6], random.choice([0, 1, 2])):
        fp += 1
        w("INSERT INTO FORNECEDORPROD (CODFORNPROD, CODPRODUTO, CODFORNECEDOR) VALUES (%d, %d, %d);" % (fp, p['CODPRODUTO'], s))

tp = 0
for p in products[10:40]:
    for k, data in enumerate(['2026-09-01', '2026-10-01', '2026-11-01']):
        tp += 1
        v = round((p['PRECOVENDA'] or 10) * (0.9 + 0.05 * k), 2)
        w("INSERT INTO TABPRECOSVERKO (IDTABPRECO, CODPRODUTO, DATA, VALOR, TIPOCALC, SUBTOTAL) VALUES (%d, %d, '%s', %s, 'M3', %s);" % (tp, p['CODPRODUTO'], data, v, round(v * 1.1, 2)))

w("SET GENERATOR GEN_PRODUTOS TO %d;" % code)
w("SET GENERATOR GEN_GRUPO TO 11;")
w("SET GENERATOR GEN_UNIDADEMEDIDA TO 7;")
w("SET GENERATOR GEN_LOCALDEESTOQUE TO 6;")
w("SET GENERATOR GEN_FORNECEDORPROD TO %d;" % fp)
w("COMMIT;")
open(__file__.replace('gen_demo.py', 'demo_catalogo.sql'), 'w', encoding='utf-8').write(
    "/* Demo catalogue of a timber yard (written by gen_demo.py). */\n" + '\n'.join(l for l in out if l) + '\n')
print(code, 'products')
