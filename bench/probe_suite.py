"""A probe of 16 laws outside both benchmarks, for finding what the search misses.

Real exponents, interaction potentials and nested shapes of lab practice,
written down before any run. Unlike the second benchmark they have been
looked at while building (the sum of two powers led to the dictionary's free
powers), so they find weaknesses but do not judge a change alone.

    /usr/bin/python3 bench/probe_suite.py [--families] DIR
    refine_bench --refined-only --only "noise=0.01 seed=1" DIR > out.jsonl
    /usr/bin/python3 bench/refine_table.py --detail DIR out.jsonl

200 rows per law at noise 0 and 1%, seeds 1 and 2, as the second benchmark;
refine_table.py counts them in its Lab group.

--families writes instead nine laws of the families the seeds of shifted
powers, of log² x and of the dictionary in the exponent were built for, none
of them the probe law that led to the seed (written down before any run): a
check that a seed serves its family, not the one law.
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import refine_suite as rs  # noqa: E402


def _r(names, lo, hi):
    return [(n, lo, hi) for n in names]


LAWS = [
    ("Mie", "2*((3/(2*r))**9 - (3/(2*r))**5)", [("r", 1.2, 3.0)], {"r": [1.0, 4.5]}),
    ("Buckingham", "5*exp(-2*r) - 3/(10*r**6)", [("r", 0.8, 3.0)], {"r": [0.7, 4.0]}),
    ("Yukawa", "2*exp(-3*r/2)/r", [("r", 0.3, 4.0)], {"r": [0.2, 6.0]}),
    ("Power-3", "13*a**(2/5)*c**(4/5)/(10*b**(6/5))", _r("abc", 1.0, 5.0), None),
    ("Substrate-inhibition", "3*s/(4/5 + s*(1 + s/4))", [("s", 0.05, 10.0)], None),
    ("Stretched-offset", "1/2 + 2*exp(-(10*t/17)**(9/20))", [("t", 0.05, 10.0)], None),
    ("Gompertz", "3*exp(-2*exp(-7*t/10))", [("t", 0.0, 8.0)], None),
    ("Power-cutoff", "x**(-3/2)*exp(-x/4)", [("x", 0.2, 10.0)], None),
    ("Einstein", "x**2*exp(x)/(exp(x) - 1)**2", [("x", 0.1, 5.0)], None),
    ("Two-powers", "2*x**(1/2) + 3*x**(17/10)/10", [("x", 0.1, 10.0)], None),
    ("Monod-Arrhenius", "3*s/(1 + s)*exp(-6/(5*T))", [("s", 0.05, 5.0), ("T", 0.5, 5.0)], None),
    ("Bump-shifted", "exp(-((x - 1)**2 + (y + 1/2)**2)/2)", _r("xy", -2.0, 3.0), None),
    ("Softened-field", "q*r/(r**2 + 1/2)**(3/2)", [("q", 0.5, 3.0), ("r", 0.1, 4.0)], None),
    ("Log-normal", "exp(-(log(x) - 1)**2)/x", [("x", 0.2, 10.0)], None),
    ("Hill-offset", "x**(27/10)/(2 + x**(27/10))", [("x", 0.05, 5.0)], None),
    ("Asinh-scaled", "log(x/2 + sqrt(x**2/4 + 1))", [("x", -5.0, 5.0)], None),
]

FAMILIES = [
    ("Gumbel", "exp(-(x - 1) - exp(-(x - 1)))", [("x", -1.0, 6.0)], None),
    ("Lorentzian", "2/(x**2 + 3/4)", [("x", -3.0, 3.0)], None),
    ("Plummer", "(1 + r**2/4)**(-5/2)", [("r", 0.0, 5.0)], None),
    ("Fermi-Dirac", "1/(exp(3*x/2) + 1)", [("x", -3.0, 3.0)], None),
    ("Bose-Einstein", "1/(exp(x/2) - 1)", [("x", 0.2, 5.0)], None),
    ("Log-parabola", "2*x**(-3/2 - log(x)/5)", [("x", 0.1, 20.0)], None),
    ("Relativistic", "2/sqrt(1 - v**2/9)", [("v", 0.0, 2.7)], None),
    ("Shifted-power", "4*(x + 1/2)**(-3/2)", [("x", 0.0, 5.0)], None),
    ("Wien-wavelength", "x**(-5)/(exp(1/x) - 1)", [("x", 0.2, 2.0)], None),
]


def main():
    families = "--families" in sys.argv[1:]
    out = [a for a in sys.argv[1:] if a != "--families"][0]
    laws = FAMILIES if families else LAWS
    os.makedirs(out, exist_ok=True)
    # Its own random streams, apart from the second benchmark's groups.
    rs.GROUP_IDS["Probe"] = 78 if families else 77
    problems = []
    for noise in rs.EXTENDED_NOISE_LEVELS:
        for seed in rs.SEEDS[:2]:
            for i, (law, truth, variables, extrapolation) in enumerate(laws):
                p = rs.law_problems(out, "Probe", law, truth, variables, rs.SECOND_ROWS, noise, seed, i,
                                    False, extrapolation=extrapolation)
                p["group"] = "Lab"
                problems.append(p)
    with open(os.path.join(out, "manifest.json"), "w") as f:
        json.dump(problems, f, indent=1)
    with open(os.path.join(out, "left_out.json"), "w") as f:
        json.dump([], f)
    print(f"{len(problems)} problems in {out}")


if __name__ == "__main__":
    main()
