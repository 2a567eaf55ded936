#!/usr/bin/env python3
# Writes the generated scenes of this folder (run from here): a room corner at three
# scales, smooth UV spheres in a furnace (normals of length 1 and 1e30, a coarse one) and
# a smooth sphere closed around the camera with the light outside.
import math


def vec(p):
    return "Vector(%.9g, %.9g, %.9g)" % tuple(p)


def sphere(name, segments, rings, radius, centre, normal_scale=1.0):
    """A UV sphere as a GeomStaticMesh with smooth (per-vertex) normals."""
    pts, nrm = [], []

    def add(theta, phi):
        d = (math.sin(theta) * math.cos(phi), math.sin(theta) * math.sin(phi), math.cos(theta))
        pts.append([centre[k] + radius * d[k] for k in range(3)])
        nrm.append([normal_scale * d[k] for k in range(3)])

    add(0, 0)
    for i in range(1, rings):
        for j in range(segments):
            add(math.pi * i / rings, 2 * math.pi * j / segments)
    add(math.pi, 0)
    ring = lambda i, j: 1 + (i - 1) * segments + j % segments
    bottom = len(pts) - 1
    faces = []
    for j in range(segments):
        faces += [0, ring(1, j), ring(1, j + 1)]
        for i in range(1, rings - 1):
            a, b, c, d = ring(i, j), ring(i, j + 1), ring(i + 1, j), ring(i + 1, j + 1)
            faces += [a, c, d, a, d, b]
        faces += [bottom, ring(rings - 1, j + 1), ring(rings - 1, j)]
    ints = ", ".join(str(x) for x in faces)
    return ("GeomStaticMesh %s {\n  vertices = ListVector(%s);\n  faces = ListInt(%s);\n"
            "  normals = ListVector(%s);\n  faceNormals = ListInt(%s);\n}\n"
            % (name, ", ".join(vec(p) for p in pts), ints, ", ".join(vec(n) for n in nrm), ints))


HEAD = "SettingsUnitsInfo units { meters_scale = 1; scene_upDir = Vector(0, 0, 1); photometric_scale = 1; }\n"
IDENT = "Transform(Matrix(Vector(1,0,0), Vector(0,1,0), Vector(0,0,1)), Vector(0,0,0))"


def furnace_ball(comment, segments, rings, albedo, normal_scale=1.0):
    return ("# " + comment + "\n" + HEAD
            + "BRDFDiffuse b { color = Color(%g, %g, %g); }\nMtlSingleBRDF m { brdf = b; }\n" % ((albedo,) * 3)
            + sphere("ball", segments, rings, 1.0, (0, 0, 0), normal_scale)
            + "Node n { geometry = ball; material = m; transform = %s; }\n" % IDENT
            + "RenderView view { fov = 0.436332313; transform = Transform(Matrix(Vector(1, 0, 0), Vector(0, 0, 1), "
              "Vector(0, -1, 0)), Vector(0, -6, 0)); }\n")


def room(s):
    """A corner of a room (floor, back wall), a box and a smooth ball on the floor, a rectangle light; all lengths times s."""
    S = lambda *p: vec([s * x for x in p])
    box = [(0, .2, 0), (.8, .2, 0), (.8, 1, 0), (0, 1, 0), (0, .2, .8), (.8, .2, .8), (.8, 1, .8), (0, 1, .8)]
    return ("# A room corner, a box and a smooth ball under a rectangle light, every length times %g.\n" % s + HEAD
            + "BRDFDiffuse b_floor { color = Color(0.7, 0.7, 0.7); }\nMtlSingleBRDF m_floor { brdf = b_floor; }\n"
            + "BRDFDiffuse b_wall { color = Color(0.6, 0.5, 0.4); }\nMtlSingleBRDF m_wall { brdf = b_wall; }\n"
            + "BRDFDiffuse b_box { color = Color(0.5, 0.6, 0.7); }\nMtlSingleBRDF m_box { brdf = b_box; }\n"
            + "GeomStaticMesh g_floor { vertices = ListVector(%s, %s, %s, %s); faces = ListInt(0, 1, 2, 0, 2, 3); }\n"
              % (S(-2, -2, 0), S(2, -2, 0), S(2, 2, 0), S(-2, 2, 0))
            + "GeomStaticMesh g_wall { vertices = ListVector(%s, %s, %s, %s); faces = ListInt(0, 1, 2, 0, 2, 3); }\n"
              % (S(-2, 2, 0), S(2, 2, 0), S(2, 2, 2), S(-2, 2, 2))
            + "GeomStaticMesh g_box { vertices = ListVector(%s); faces = ListInt(0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, "
              "0, 1, 5, 0, 5, 4, 1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7); }\n"
              % ", ".join(S(*p) for p in box)
            + sphere("g_ball", 24, 12, 0.4 * s, (-0.8 * s, 0.4 * s, 0.4 * s))
            + "".join("Node n_%s { geometry = g_%s; material = m_%s; transform = %s; }\n" % (k, k, m, IDENT)
                      for k, m in (("floor", "floor"), ("wall", "wall"), ("box", "box"), ("ball", "floor")))
            + "LightRectangle lamp { u_size = %.9g; v_size = %.9g; intensity = 6; units = 0; transform = "
              "Transform(Matrix(Vector(1,0,0), Vector(0,-1,0), Vector(0,0,-1)), %s); }\n" % (s, s, S(0, 0.3, 1.9))
            + "RenderView view { fov = 0.872664626; transform = Transform(Matrix(Vector(1, 0, 0), Vector(0, 0.35, 0.94), "
              "Vector(0, -0.94, 0.35)), %s); }\n" % S(0, -3.5, 1.2))


def closed_sphere():
    return ("# A smooth 12-segment sphere of 0.8 diffuse closed around the camera; the only light is an omni outside.\n"
            + HEAD + "BRDFDiffuse b { color = Color(0.8, 0.8, 0.8); }\nMtlSingleBRDF m { brdf = b; }\n"
            + sphere("ball", 12, 6, 2.0, (0, 0, 0))
            + "Node n { geometry = ball; material = m; transform = %s; }\n" % IDENT
            + "LightOmni o { intensity = 200; transform = Transform(Matrix(Vector(1,0,0), Vector(0,1,0), "
              "Vector(0,0,1)), Vector(3, 1, 1)); }\n"
            + "RenderView view { fov = 1.74532925; transform = Transform(Matrix(Vector(1, 0, 0), Vector(0, 0, 1), "
              "Vector(0, -1, 0)), Vector(0, -0.5, 0.3)); }\n")


files = {
    "room_scale_1.zescene": room(1.0),
    "room_scale_0.001.zescene": room(0.001),
    "room_scale_1000.zescene": room(1000.0),
    "furnace_coarse_ball.zescene": furnace_ball("A white 12-segment smooth sphere (a white furnace comes from the settings).", 12, 6, 1.0),
    "ball_normals_1.zescene": furnace_ball("A 0.5 smooth sphere whose normals have length 1.", 24, 12, 0.5),
    "ball_normals_1e30.zescene": furnace_ball("The same sphere with normals of length 1e30.", 24, 12, 0.5, 1e30),
    "closed_sphere_smooth.zescene": closed_sphere(),
}
for name, text in files.items():
    with open(name, "w") as f:
        f.write(text)
