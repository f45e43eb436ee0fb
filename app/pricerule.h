#pragma once

// The sale price a product takes from its raw material, for the product form and the spreadsheet update
// alike. Calculation type 1 ("Multiplicar") gives base × consumption, type 3 ("Dividir") base ÷
// consumption; "Somar" (2), "Subtrair" (4) and any other type leave the price as it is.
// Base and consumption are values of FLOAT columns (PRECOVENDA, CONSUMOMATPRIMA). Each counts as the
// decimal number it is shown as (the shortest one that reads back as the same float: 0,1 rather than
// 0,100000001490116), the arithmetic runs in double and is rounded once, to what PRECOVENDA keeps. So
// 149,90 ÷ 0,1 is 1499, where single-precision arithmetic gives 1498,9999.
// Returns false when the price stays unchanged; a division by a zero consumption also sets *zeroDivision.
bool RawMaterialPrice(int tipoCalc, double base, double consumo, double *price, bool *zeroDivision = nullptr);

// The value a FLOAT column gives back after `v` was written to it.
double StoredFloat(double v);

// The shortest decimal number that a FLOAT column holding `v` reads back as, as a double.
double FloatAsWritten(double v);
