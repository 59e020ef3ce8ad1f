#!/usr/bin/env python3
"""Expected mesh tables for z_mesh_test.cpp, computed apart from the C++ code.

Run it and paste its output into the test when a case changes:
    python3 tests/probing/z_mesh_expected.py
Each mesh is built from its definition: lagrange as the polynomial through
the probe points of a row (then of a column), bicubic as a cardinal spline
with tension over the four probe points around a segment (the end point
repeated at the edges), one axis after the other."""


def lagrange(at, xs, values):
    total = 0.0
    for k, xk in enumerate(xs):
        term = values[k]
        for l, xl in enumerate(xs):
            if l != k:
                term *= (at - xl) / (xk - xl)
        total += term
    return total


def spline(p0, p1, p2, p3, t, s):
    m1 = s * (p2 - p0)
    m2 = s * (p3 - p1)
    return ((2 * t**3 - 3 * t**2 + 1) * p1 + (-2 * t**3 + 3 * t**2) * p2
            + (t**3 - 2 * t**2 + t) * m1 + (t**3 - t**2) * m2)


def bicubic_line(values, pps, s):
    """Interpolates one line of probe values with pps points per segment."""
    n = len(values)
    out = []
    for seg in range(n - 1):
        p0 = values[max(seg - 1, 0)]
        p1 = values[seg]
        p2 = values[seg + 1]
        p3 = values[min(seg + 2, n - 1)]
        out.append(p1)
        for k in range(1, pps + 1):
            out.append(spline(p0, p1, p2, p3, k / (pps + 1), s))
    out.append(values[-1])
    return out


def lagrange_line(values, coords, pps, start, step):
    n = len(values)
    out = []
    count = n + pps * (n - 1)
    for j in range(count):
        if j % (pps + 1) == 0:
            out.append(values[j // (pps + 1)])
        else:
            out.append(lagrange(start + j * step, coords, values))
    return out


def mesh(algo, probed, xpps, ypps, min_x, max_x, min_y, max_y, tension=0.2):
    rows, cols = len(probed), len(probed[0])
    ccount = cols + xpps * (cols - 1)
    rcount = rows + ypps * (rows - 1)
    cs = (max_x - min_x) / (ccount - 1)
    rs = (max_y - min_y) / (rcount - 1)
    xs = [min_x + k * (xpps + 1) * cs for k in range(cols)]
    ys = [min_y + k * (ypps + 1) * rs for k in range(rows)]
    if algo == "lagrange":
        wide = [lagrange_line(r, xs, xpps, min_x, cs) for r in probed]
        columns = [lagrange_line([w[j] for w in wide], ys, ypps, min_y, rs) for j in range(ccount)]
    else:
        wide = [bicubic_line(r, xpps, tension) for r in probed]
        columns = [bicubic_line([w[j] for w in wide], ypps, tension) for j in range(ccount)]
    return [[columns[j][i] for j in range(ccount)] for i in range(rcount)]


def bilinear(table, min_x, max_x, min_y, max_y, x, y):
    rc, cc = len(table), len(table[0])
    cs = (max_x - min_x) / (cc - 1)
    rs = (max_y - min_y) / (rc - 1)

    def cell(v, lo, sp, n):
        i = int((v - lo) // sp)
        i = max(0, min(i, n - 2))
        t = min(max((v - (lo + i * sp)) / sp, 0.0), 1.0)
        return t, i

    tx, xi = cell(x, min_x, cs, cc)
    ty, yi = cell(y, min_y, rs, rc)
    z0 = (1 - tx) * table[yi][xi] + tx * table[yi][xi + 1]
    z1 = (1 - tx) * table[yi + 1][xi] + tx * table[yi + 1][xi + 1]
    return (1 - ty) * z0 + ty * z1


CASES = [
    ("lagrange 3x3, 2 per segment", "lagrange",
     [[0.1, 0.2, 0.05], [0.0, 0.15, -0.1], [0.3, 0.25, 0.2]], 2, 2, 0, 100, 0, 100),
    ("bicubic 4x3, 1 per segment, tension 0.2", "bicubic",
     [[0.0, 0.1, 0.3, 0.2], [0.05, -0.05, 0.1, 0.0], [0.2, 0.1, 0.0, 0.1]], 1, 1, 10, 190, 20, 120, 0.2),
    ("bicubic ramp 4x3, 2 per segment, tension 0.5", "bicubic",
     [[0.0, 0.3, 0.6, 0.9]] * 3, 2, 1, 0, 90, 0, 40, 0.5),
]
SPOTS = [(-20, -20), (37.5, 12.5), (50, 50), (83, 91), (500, 500)]

for name, algo, probed, xpps, ypps, x0, x1, y0, y1, *tension in CASES:
    table = mesh(algo, probed, xpps, ypps, x0, x1, y0, y1, *tension)
    print("// " + name)
    print("{")
    for row in table:
        print("    {" + ", ".join("%.9f" % v for v in row) + "},")
    print("},")
    print("// heights at " + ", ".join("(%g, %g)" % s for s in SPOTS))
    print("{" + ", ".join("%.9f" % bilinear(table, x0, x1, y0, y1, *s) for s in SPOTS) + "},")
