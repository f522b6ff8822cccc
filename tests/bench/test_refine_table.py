"""The exact-recovery check of bench/refine_table.py: it must accept the law
written another way with fitted constants, and refuse near misses."""

import json
import os
import sys

import numpy as np
import pytest
import sympy as sp

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "bench"))
import refine_table  # noqa: E402


def c(v):
    return {"Const": v}


def f(name):
    return {"Feature": name}


def b(op, left, right):
    return {"Bin": [op, left, right]}


def check(tree, truth, features, ranges, tol=1e-6):
    symbols = refine_table.make_symbols(features, ranges)
    law = sp.sympify(truth, locals=dict(symbols))
    rng = np.random.default_rng(0)
    points = {n: rng.uniform(lo, hi, 200) for n, (lo, hi) in zip(features, ranges)}
    values = sp.lambdify([symbols[n] for n in features], law, modules="numpy")(*points.values())
    rms = float(np.sqrt(np.mean(np.asarray(values) ** 2)))
    return refine_table.equals_law(refine_table.tree_to_sympy(tree, symbols), law, tol, rms, points)


COULOMB = ("q1*q2/(4*pi*epsilon*r**2)", ["q1", "q2", "epsilon", "r"], [[1, 5]] * 4)
GAUSS = ("exp(-theta**2/2)/sqrt(2*pi)", ["theta"], [[1, 3]])
POLY = ("x**3 + x**2 + x", ["x"], [[-1, 1]])
LOGIT = ("log(p/(1 - p))", ["p"], [[0.02, 0.98]])
MORSE = ("2*(1 - exp(-3*(r - 6/5)/2))**2", ["r"], [[0.8, 4]])


@pytest.mark.parametrize("tree,law", [
    # Fitted constants split across a quotient, with an offset from the output scaling.
    (b("Add", c(3e-16), b("Div", b("Mul", b("Mul", c(0.2), f("q1")), f("q2")),
                          b("Mul", b("Mul", c(2.5132741228718345), f("epsilon")), {"Pow": [f("r"), 2]}))), COULOMB),
    (b("Mul", c(0.3989422804014327), {"Exp": b("Mul", c(-0.5), {"Pow": [f("theta"), 2]})}), GAUSS),
    (b("Mul", b("Add", b("Div", f("x"), f("x")), b("Mul", f("x"), f("x"))), b("Add", f("x"), b("Mul", f("x"), f("x")))),
     ("x**4 + x**3 + x**2 + x", ["x"], [[-1, 1]])),
    ({"Exp": b("Mul", f("y"), {"Log": f("x")})}, ("x**y", ["x", "y"], [[0, 1], [0, 1]])),
    (b("Add", c(1.0000000002), b("Mul", c(0.9999999997), {"Pow": [f("x"), 3]})), ("x**3 + 1", ["x"], [[-1, 1]])),
    # exp(3 - 1.5 x), which sympy writes as 20.09 exp(-1.5 x).
    ({"Pow": [b("Add", c(1.0), {"Exp": b("Add", c(3.0), b("Mul", c(-1.5), f("x")))}), -1]},
     ("1/(1 + exp(-3*(x - 2)/2))", ["x"], [[-3, 7]])),
    # What the fit left of terms that should vanish (exp(-40 - mu) is 4e-18 exp(-mu)).
    (b("Sub", b("Mul", f("mu"), f("Nn")), {"Exp": b("Sub", c(-40.0), f("mu"))}), ("mu*Nn", ["mu", "Nn"], [[1, 5]] * 2)),
    (b("Mul", c(0.07957747154594767), b("Div", b("Div", b("Mul", f("q1"), f("q2")), b("Mul", f("r"), f("epsilon"))),
                                          b("Add", f("r"), c(4.4e-17)))), COULOMB),
    (b("Div", b("Mul", f("k"), b("Sub", f("T2"), b("Sub", f("T1"), c(-7.9e-10)))), f("d")),
     ("k*(T2 - T1)/d", ["k", "T1", "T2", "d"], [[1, 5]] * 4)),
    # The functions of refined searches.
    (b("Add", {"Sin": f("x")}, {"Sin": b("Add", f("x"), b("Mul", f("x"), f("x")))}),
     ("sin(x) + sin(x + x**2)", ["x"], [[-1, 1]])),
    (b("Sub", b("Mul", {"Sin": {"Pow": [f("x"), 2]}}, {"Cos": f("x")}), c(1.0000000001)),
     ("sin(x**2)*cos(x) - 1", ["x"], [[-1, 1]])),
    (b("Mul", c(2.0), {"Tanh": {"Abs": f("x")}}), ("2*tanh(Abs(x))", ["x"], [[-1, 1]])),
    # Numerator and denominator proportional in float coefficients: e^-1/5 up front.
    (b("Div", b("Mul", c(0.07357588823428847), {"Exp": b("Mul", b("Sub", c(2.0), f("x1")), f("x1"))}),
       b("Add", b("Mul", f("x2"), b("Sub", b("Mul", c(0.2), f("x2")), c(1.0))), c(1.49))),
     ("exp(-(x1 - 1)**2)/(6/5 + (x2 - 5/2)**2)", ["x1", "x2"], [[0.3, 4], [0.3, 4]])),
    # The logit as -log(1/p - 1): equal only where p lies in (0, 1).
    (b("Mul", c(-1.0), {"Log": b("Sub", b("Div", c(1.0), f("p")), c(1.0))}), LOGIT),
    # Morse expanded, the exponentials' constants folded into the coefficients.
    (b("Add", b("Sub", b("Mul", c(73.19646888735592), {"Exp": b("Mul", c(-3.0), f("r"))}),
                b("Mul", c(24.198589857651786), {"Exp": b("Mul", c(-1.5), f("r"))})), c(2.0)), MORSE),
])
def test_accepts_the_law_with_fitted_constants(tree, law):
    assert check(tree, *law)


@pytest.mark.parametrize("tree,law", [
    # A constant 1e-4 off at noise 0.
    (b("Mul", c(0.39898), {"Exp": b("Mul", c(-0.5), {"Pow": [f("theta"), 2]})}), GAUSS),
    # Small terms that depend on a feature, above the tolerance.
    (b("Add", b("Add", b("Add", {"Pow": [f("x"), 3]}, {"Pow": [f("x"), 2]}), f("x")), b("Mul", c(1e-5), {"Exp": f("x")})),
     POLY),
    (b("Sub", b("Mul", f("mu"), f("Nn")), {"Exp": b("Sub", c(-5.0), f("Nn"))}), ("mu*Nn", ["mu", "Nn"], [[1, 5]] * 2)),
    # Constants that cancel on the data, each far from 0: x/(sqrt(x) - e) - e.
    (b("Sub", b("Div", f("x"), b("Add", {"Sqrt": f("x")}, c(-1.74e-4))), c(1.74e-4)),
     ("sqrt(x)", ["x"], [[0, 4]])),
    # A term missing.
    (b("Add", {"Pow": [f("x"), 3]}, f("x")), POLY),
    # Morse expanded with one coefficient 1e-4 off, and with the offset off.
    (b("Add", b("Sub", b("Mul", c(73.1972), {"Exp": b("Mul", c(-3.0), f("r"))}),
                b("Mul", c(24.198589857651786), {"Exp": b("Mul", c(-1.5), f("r"))})), c(2.0)), MORSE),
    (b("Add", b("Sub", b("Mul", c(73.19646888735592), {"Exp": b("Mul", c(-3.0), f("r"))}),
                b("Mul", c(24.198589857651786), {"Exp": b("Mul", c(-1.5), f("r"))})), c(2.001)), MORSE),
    # A logit with a constant off.
    (b("Mul", c(-1.0), {"Log": b("Sub", b("Div", c(1.0), f("p")), c(1.01))}), LOGIT),
    # Right shape, wrong exponent.
    (b("Mul", c(0.3989422804014327), {"Exp": b("Mul", c(-0.5), {"Pow": [f("theta"), 3]})}), GAUSS),
])
def test_refuses_near_misses(tree, law):
    assert not check(tree, *law)


def fn(kind, child):
    return {kind: child}


def mul(*factors):
    out = factors[0]
    for x in factors[1:]:
        out = b("Mul", out, x)
    return out


OSCILLATION = ("exp(-3*t/10)*cos(5*t/2)", ["t"], [[0, 10]])
NGUYEN_10 = ("2*sin(x)*cos(y)", ["x", "y"], [[0, 1], [0, 1]])
DIPOLE = ("-mom*B*cos(theta)", ["mom", "B", "theta"], [[1, 5]] * 3)
MAGNET = ("n_rho*mom*tanh(mom*B/(kb*T))", ["n_rho", "mom", "B", "kb", "T"], [[1, 5]] * 5)


def damped(a, b_freq, phase=0.0):
    t = f("t")
    return mul(fn("Exp", mul(c(-a), t)), fn("Cos", b("Add", mul(c(b_freq), t), c(phase))))


def half_frequency():
    """exp(-0.3 t) cos(2.5 t) as a search wrote it, as 1 - 2 sin(1.25 t)^2 with
    constants near 1e5 that cancel: -7.72e-6 (-1.2951e5 + (-508.94 sin(1.25 t))^2) / exp(0.3 t)."""
    square = {"Pow": [mul(c(-508.9411531295783), fn("Sin", mul(c(1.25), f("t")))), 2]}
    scaled = mul(c(-7.721378762079304e-06), b("Add", c(-129510.54867443244), square))
    return b("Div", scaled, fn("Exp", mul(c(0.3), f("t"))))


def magnet(scale):
    return mul(f("n_rho"), f("mom"), fn("Tanh", b("Div", mul(c(scale), f("mom"), f("B")), mul(f("kb"), f("T")))))


@pytest.mark.parametrize("tree,law", [
    (damped(0.3, 2.5), OSCILLATION),
    # cos(-x + 2 pi) is cos(x) once the phase is snapped to 2 pi.
    (damped(0.3, -2.5, 6.283185307179586), OSCILLATION),
    # |t| is t on t's positive range.
    (mul(fn("Exp", mul(c(-0.3), fn("Abs", f("t")))), fn("Cos", mul(c(2.5), f("t")))), OSCILLATION),
    # The product written as a sum: a trigonometric identity sympy must prove.
    (b("Add", fn("Sin", b("Add", f("x"), f("y"))), fn("Sin", b("Sub", f("x"), f("y")))), NGUYEN_10),
    # sin(theta - pi/2) is -cos(theta).
    (mul(f("mom"), f("B"), fn("Sin", b("Sub", f("theta"), c(1.5707963267948966)))), DIPOLE),
    # sin(u)^2 as (1 - cos(2u))/2, with 4 pi fitted.
    (b("Sub", c(0.5), mul(c(0.5), fn("Cos", b("Div", mul(c(12.566370614359172), f("E_n"), f("t")), f("h"))))),
     ("sin(2*pi*E_n*t/h)**2", ["E_n", "t", "h"], [[1, 2], [1, 2], [1, 4]])),
    (magnet(0.9999999999), MAGNET),
    (half_frequency(), OSCILLATION),
    # A phase pi - 1 off: sin(xy - x - y - (pi - 1)) is -sin((x - 1)(y - 1)).
    (b("Sub", mul(c(1.35), f("x"), f("y")),
       mul(c(5.5), fn("Sin", b("Sub", b("Sub", b("Sub", mul(f("x"), f("y")), f("x")), f("y")),
                                   c(2.141592653589793))))),
     ("27*x*y/20 + 11*sin((x - 1)*(y - 1))/2", ["x", "y"], [[-3, 3], [-3, 3]])),
])
def test_accepts_trigonometric_laws(tree, law):
    assert check(tree, *law)


@pytest.mark.parametrize("tree,law", [
    # A frequency 0.4% off at noise 0.
    (damped(0.3, 2.51), OSCILLATION),
    (damped(0.31, 2.5), OSCILLATION),
    # sin and cos swapped between the features.
    (mul(c(2.0), fn("Cos", f("x")), fn("Sin", f("y"))), NGUYEN_10),
    # A phase off by pi flips the sign.
    (mul(f("mom"), f("B"), fn("Sin", b("Add", f("theta"), c(1.5707963267948966)))), DIPOLE),
    (magnet(2.0), MAGNET),
    # |x^3| is not x^3 where x can be negative.
    (b("Add", b("Add", fn("Abs", {"Pow": [f("x"), 3]}), {"Pow": [f("x"), 2]}), f("x")), POLY),
])
def test_refuses_trigonometric_near_misses(tree, law):
    assert not check(tree, *law)


def test_noise_tolerance_reaches_a_frequency_inside_trigonometry():
    assert check(damped(0.3, 2.51), *OSCILLATION, tol=0.01)
    assert not check(damped(0.3, 2.7), *OSCILLATION, tol=0.01)
    # A phase nearer 15/7 than pi - 1, both within the tolerance.
    keijzer = ("x*y + sin((x - 1)*(y - 1))", ["x", "y"], [[-3, 3], [-3, 3]])
    def phase(v):
        inner = b("Sub", b("Add", f("x"), f("y")), mul(f("x"), f("y")))
        return b("Add", mul(f("x"), f("y")), fn("Sin", b("Add", inner, c(v))))
    assert check(phase(2.14233), *keijzer, tol=0.01)
    assert not check(phase(2.2), *keijzer, tol=0.01)


def oscillation_parameters(tree):
    symbols = refine_table.make_symbols(["t"], [[0, 10]])
    return refine_table.oscillation_parameters(refine_table.tree_to_sympy(tree, symbols))


def test_oscillation_parameters_read_from_the_formula():
    assert oscillation_parameters(damped(0.3, 2.5, 1.0)) == pytest.approx((0.3, 2.5))
    # exp(c - a t) / 2 with cos(-b t): a from the slope, b its size.
    tree = b("Div", mul(fn("Exp", b("Sub", c(0.7), mul(c(0.29), f("t")))), fn("Cos", mul(c(-2.49), f("t")))), c(2.0))
    assert oscillation_parameters(tree) == pytest.approx((0.29, 2.49))
    # cos(2.5 t) written with half the frequency, as a search wrote it:
    # -7.72e-6 (-1.2951e5 + (-508.94 sin(1.25 t))^2) / exp(0.3 t).
    assert oscillation_parameters(half_frequency()) == pytest.approx((0.3, 2.5))
    # No exp; two frequencies; an argument not linear in t.
    assert oscillation_parameters(fn("Cos", mul(c(2.5), f("t")))) == (None, pytest.approx(2.5))
    two = b("Add", damped(0.3, 2.5), fn("Sin", mul(c(3.0), f("t"))))
    assert oscillation_parameters(two)[1] is None
    chirp = mul(fn("Exp", mul(c(-0.3), f("t"))), fn("Cos", mul(c(2.5), {"Pow": [f("t"), 2]})))
    assert oscillation_parameters(chirp) == (pytest.approx(0.3), None)
    # A decay written without exp, exp(t) only inside a denominator's sum: no a.
    rational = b("Div", fn("Cos", mul(c(2.5), f("t"))), b("Add", c(1.4e4), fn("Exp", f("t"))))
    assert oscillation_parameters(rational) == (None, pytest.approx(2.5))
    # exp(0.15 t)^-2 is exp(-0.3 t).
    squared = mul({"Pow": [fn("Exp", mul(c(0.15), f("t"))), -2]}, fn("Cos", mul(c(2.5), f("t"))))
    assert oscillation_parameters(squared) == pytest.approx((0.3, 2.5))


def test_complex_values_count_as_not_finite():
    # log(-0.5) is complex in sympy; the engine's log gives NaN there.
    x = sp.Symbol("x", real=True)
    points = {"x": np.linspace(1, 2, 5)}
    assert refine_table.point_values(x + sp.log(sp.Float(-0.5)), points) is None
    assert refine_table.point_values(x + sp.log(sp.Float(0.5)), points) == pytest.approx(points["x"] - np.log(2))


def test_noise_widens_the_constant_tolerance_only():
    tree = b("Mul", c(0.0801), b("Div", b("Mul", f("q1"), f("q2")), b("Mul", f("epsilon"), {"Pow": [f("r"), 2]})))
    assert not check(tree, *COULOMB, tol=1e-6)
    assert check(tree, *COULOMB, tol=0.01)
    wrong = b("Mul", c(0.0801), b("Div", b("Mul", f("q1"), f("q2")), b("Mul", f("epsilon"), f("r"))))
    assert not check(wrong, *COULOMB, tol=0.1)


def test_table_reads_results(tmp_path, capsys):
    # One problem end to end: the manifest, a fresh-points file and two result lines.
    (tmp_path / "p.fresh.csv").write_text("x,target\n0.5,0.875\n-0.5,-0.375\n")
    manifest = [{"name": "P", "group": "Nguyen", "law": "Nguyen-1", "truth": POLY[0], "features": ["x"],
                 "ranges": [[-1, 1]], "noise": 0.0, "seed": 1, "needs_trig": False, "train": "p.train.csv",
                 "fresh": "p.fresh.csv"}]
    (tmp_path / "manifest.json").write_text(json.dumps(manifest))
    exact = b("Add", b("Add", {"Pow": [f("x"), 3]}, {"Pow": [f("x"), 2]}), f("x"))
    # The classic formula is the law in range only: 1e-7 x^12 grows outside it.
    grown = b("Add", b("Add", b("Add", {"Pow": [f("x"), 3]}, {"Pow": [f("x"), 2]}), f("x")),
              b("Mul", c(1e-7), {"Pow": [f("x"), 12]}))
    lines = [{"problem": "P", "search": "classic", "formula": "x", "verdict": "Strong", "r2_fresh": 1.0,
              "seconds": 0.01, "expr": grown},
             {"problem": "P", "search": "refined", "formula": "...", "verdict": "Strong", "r2_fresh": 1.0,
              "seconds": 0.5, "expr": exact}]
    (tmp_path / "r.jsonl").write_text("".join(json.dumps(x) + "\n" for x in lines))
    sys.argv = ["refine_table.py", str(tmp_path), str(tmp_path / "r.jsonl")]
    refine_table.main()
    out = capsys.readouterr().out
    assert "| Nguyen without sin and cos (1), noise 0: exact recovery | 0/1 (0%) | 1/1 (100%) |" in out
    assert "| Nguyen without sin and cos (1), noise 0: exact in range, refused outside it | 1 | 0 |" in out


def test_table_columns_per_operator_set_and_the_added_rows(tmp_path, capsys):
    # An original law, an added law with cos, the oscillation; a classic run and
    # refined runs with two operator sets.
    t = np.linspace(0, 10, 50)
    (tmp_path / "o.fresh.csv").write_text("t,target\n" + "".join(
        f"{v!r},{np.exp(-0.3 * v) * np.cos(2.5 * v)!r}\n" for v in t))
    theta = np.linspace(1, 5, 20)
    (tmp_path / "d.fresh.csv").write_text("mom,B,theta,target\n" + "".join(
        f"2.0,3.0,{v!r},{-6.0 * np.cos(v)!r}\n" for v in theta))
    (tmp_path / "m.fresh.csv").write_text("mu,Nn,target\n2.0,3.0,6.0\n1.0,4.0,4.0\n")
    base = {"seed": 1, "train": "x.train.csv", "noise": 0.0}
    manifest = [
        dict(base, name="I.12.1 noise=0.0 seed=1", group="Feynman", law="I.12.1", truth="mu*Nn",
             features=["mu", "Nn"], ranges=[[1, 5]] * 2, needs_trig=False, operators_needed=[], extended=False,
             fresh="m.fresh.csv"),
        dict(base, name="II.15.4 noise=0.0 seed=1", group="Feynman", law="II.15.4", truth=DIPOLE[0],
             features=DIPOLE[1], ranges=DIPOLE[2], needs_trig=True, operators_needed=["cos"], extended=True,
             fresh="d.fresh.csv"),
        dict(base, name="Osc noise=0.0 seed=1", group="Oscillation", law="Damped-oscillation", truth=OSCILLATION[0],
             features=["t"], ranges=[[0, 10]], needs_trig=True, operators_needed=["cos"], extended=True,
             parameters={"a": 0.3, "b": 2.5}, fresh="o.fresh.csv"),
    ]
    (tmp_path / "manifest.json").write_text(json.dumps(manifest))
    (tmp_path / "left_out.json").write_text(json.dumps([{"law": "I.26.2", "truth": "asin(x)", "needs": "arcsin"}]))
    old, new = "+,-,*,/,pow,exp,log,sqrt", "+,-,*,/,pow,exp,log,sqrt,sin,cos"
    dipole = mul(c(-1.0), f("mom"), f("B"), fn("Cos", f("theta")))
    lines = [
        {"problem": "I.12.1 noise=0.0 seed=1", "search": "classic", "r2_fresh": 1.0, "expr": mul(f("mu"), f("Nn"))},
        {"problem": "II.15.4 noise=0.0 seed=1", "search": "classic", "r2_fresh": 0.2, "expr": f("mom")},
        {"problem": "Osc noise=0.0 seed=1", "search": "classic", "r2_fresh": 0.1, "expr": f("t")},
        {"problem": "I.12.1 noise=0.0 seed=1", "search": "refined", "operators": old, "r2_fresh": 1.0,
         "expr": mul(f("mu"), f("Nn"))},
        {"problem": "II.15.4 noise=0.0 seed=1", "search": "refined", "operators": old, "r2_fresh": 0.999,
         "expr": mul(c(-1.0), f("mom"), f("B"), b("Sub", c(1.0), mul(c(0.5), {"Pow": [f("theta"), 2]})))},
        {"problem": "Osc noise=0.0 seed=1", "search": "refined", "operators": old, "r2_fresh": 0.5,
         "expr": fn("Exp", mul(c(-0.3), f("t")))},
        {"problem": "I.12.1 noise=0.0 seed=1", "search": "refined", "operators": new, "r2_fresh": 1.0,
         "expr": mul(f("mu"), f("Nn"))},
        {"problem": "II.15.4 noise=0.0 seed=1", "search": "refined", "operators": new, "r2_fresh": 1.0,
         "expr": dipole},
        {"problem": "Osc noise=0.0 seed=1", "search": "refined", "operators": new, "r2_fresh": 1.0,
         "expr": damped(0.3, 2.5)},
    ]
    for line in lines:
        line.update(formula="-", verdict="Strong", seconds=1.0)
    (tmp_path / "r.jsonl").write_text("".join(json.dumps(x) + "\n" for x in lines))
    sys.argv = ["refine_table.py", str(tmp_path), str(tmp_path / "r.jsonl"), "--detail"]
    refine_table.main()
    out = capsys.readouterr().out
    assert f"| measure | classic | refined `{old}` | refined `{new}` |" in out
    assert "| Feynman, original (1), noise 0: exact recovery | 1/1 (100%) | 1/1 (100%) | 1/1 (100%) |" in out
    assert "| Feynman needing sin, cos or tanh (1), noise 0: exact recovery | 0/1 (0%) | 0/1 (0%) | 1/1 (100%) |" in out
    assert "| Feynman, all (2), noise 0: exact recovery | 1/2 (50%) | 1/2 (50%) | 2/2 (100%) |" in out
    assert "| Damped oscillation (1), noise 0: exact recovery | 0/1 (0%) | 0/1 (0%) | 1/1 (100%) |" in out
    assert ("| Damped oscillation (1), noise 0: fitted a, b (truth a=0.3, b=2.5) | a=? b=? | a=0.3 b=? | "
            "a=0.3 b=2.5 |") in out
    assert "I.26.2 `asin(x)` (arcsin)" in out
    assert "| II.15.4 | cos | 0/1 | 0/1 | 1/1 |" in out


def judged(tree, truth, features, ranges, noise=0.0, tmp_path=None, extrapolation=None):
    """refine_table.judge on one problem whose fresh points are written to tmp_path."""
    symbols = refine_table.make_symbols(features, ranges)
    law = sp.lambdify([symbols[n] for n in features], sp.sympify(truth, locals=dict(symbols)), modules="numpy")
    x = np.random.default_rng(0).uniform([r[0] for r in ranges], [r[1] for r in ranges], (300, len(ranges)))
    y = np.asarray(law(*x.T), dtype=float) * np.ones(len(x))
    (tmp_path / "p.fresh.csv").write_text(",".join(features) + ",target\n" + "".join(
        ",".join(repr(float(v)) for v in list(row) + [t]) + "\n" for row, t in zip(x, y)))
    problem = {"name": "P", "law": "P", "truth": truth, "features": features, "ranges": ranges, "noise": noise,
               "fresh": "p.fresh.csv"}
    if extrapolation:
        problem["extrapolation"] = extrapolation
    result = {"r2_fresh": 1.0, "expr": tree}
    return refine_table.judge(result, problem, str(tmp_path)), result.get("extrapolation_error")


def test_extrapolation_refuses_a_term_negligible_only_in_range(tmp_path):
    cubic = b("Add", b("Add", {"Pow": [f("x"), 3]}, {"Pow": [f("x"), 2]}), f("x"))
    assert judged(cubic, *POLY, tmp_path=tmp_path)[0] == (True, True)
    # 1e-7 x^12 is below the tolerance on [-1, 1], 4e-4 at x = 2.
    grown = b("Add", cubic, b("Mul", c(1e-7), {"Pow": [f("x"), 12]}))
    (exact, in_range), err = judged(grown, *POLY, tmp_path=tmp_path)
    assert in_range and not exact and err > 2e-6


def test_extrapolation_tolerance_follows_the_noise(tmp_path):
    law = ("7*M**(3/4)/10", ["M"], [[1.0, 100.0]])
    # 0.7 M^0.7525 written as exp(c log M): the exponent 0.3% off.
    power = lambda e: b("Mul", c(0.7), fn("Exp", b("Mul", c(e), fn("Log", f("M")))))
    assert judged(power(0.75), *law, tmp_path=tmp_path)[0] == (True, True)
    assert judged(power(0.7525), *law, noise=0.01, tmp_path=tmp_path)[0] == (True, True)
    # 0.9% off: within the tolerance of a constant, magnified outside the range.
    (exact, in_range), err = judged(power(0.757), *law, noise=0.01, tmp_path=tmp_path)
    assert in_range and not exact and err > 0.02


def test_extrapolation_refuses_a_formula_undefined_where_the_law_is_not(tmp_path):
    # sqrt(x + 1)^2 is x + 1 on [-1, 1], NaN below -1.
    squared_root = {"Pow": [fn("Sqrt", b("Add", f("x"), c(1.0))), 2]}
    (exact, in_range), err = judged(squared_root, "x + 1", ["x"], [[-1.0, 1.0]], tmp_path=tmp_path)
    assert in_range and not exact and err == float("inf")


def test_extrapolation_points_lie_outside_the_sampled_box():
    problem = {"law": "I.10.7", "features": ["m0", "v", "c"], "ranges": [[1, 5], [1, 2], [3, 10]]}
    pts = refine_table.extrapolation_points(problem)
    x = np.column_stack([pts[n] for n in problem["features"]])
    assert len(x) == refine_table.EXTRAPOLATION_POINTS
    inside = np.all((x >= [1, 1, 3]) & (x <= [5, 2, 10]), axis=1)
    assert not np.any(inside)
    # Widened by half the width, kept non-negative; c from the law's own range (v < c).
    assert np.all(x >= [0, 0.5, 3]) and np.all(x <= [7, 2.5, 13.5])
    assert np.array_equal(x, np.column_stack([refine_table.extrapolation_points(problem)[n] for n in "m0 v c".split()]))
