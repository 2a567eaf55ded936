#!/usr/bin/env python3
# Writes room.zescene (the peer room, room.py) and plane.zescene (the floor alone under the
# light: the light units' check). Run from this folder.
from room import *


def vec(p):
    return "Vector(%.9g, %.9g, %.9g)" % tuple(p)


def mesh(name, pts, tris, normals=None):
    faces = ", ".join(str(i) for t in tris for i in t)
    text = "GeomStaticMesh %s {\n  vertices = ListVector(%s);\n  faces = ListInt(%s);\n" % (
        name, ", ".join(vec(p) for p in pts), faces)
    if normals:
        text += "  normals = ListVector(%s);\n  faceNormals = ListInt(%s);\n" % (", ".join(vec(n) for n in normals), faces)
    return text + "}\n"


IDENT = "Transform(Matrix(Vector(1,0,0), Vector(0,1,0), Vector(0,0,1)), Vector(0,0,0))"


def scene(plane_only):
    out = ["# The peer room (bench/peer/room.py); written by make_room.py.\n",
           "SettingsUnitsInfo units { meters_scale = 1; scene_upDir = Vector(0, 0, 1); photometric_scale = 1; }\n",
           "BRDFDiffuse b_matte { color = Color(%g, %g, %g); }\nMtlSingleBRDF matte { brdf = b_matte; }\n" % ((DIFFUSE,) * 3),
           "BRDFGGX b_glossy { color = Color(%g, %g, %g); reflectionGlossiness = %g; hilightGlossiness = %g; }\n"
           "MtlSingleBRDF glossy { brdf = b_glossy; }\n" % ((GLOSSY,) * 3 + (GLOSSINESS, GLOSSINESS))]
    walls = {"floor": WALLS["floor"]} if plane_only else WALLS
    for name, q in walls.items():
        out.append(mesh("g_" + name, q, [(0, 1, 2), (0, 2, 3)]))
        out.append("Node n_%s { geometry = g_%s; material = matte; transform = %s; }\n" % (name, name, IDENT))
    if not plane_only:
        for name, (base, size) in BOXES.items():
            pts, tris = box(base, size)
            out.append(mesh("g_" + name, pts, tris))
            out.append("Node n_%s { geometry = g_%s; material = matte; transform = %s; }\n" % (name, name, IDENT))
        for name, (centre, radius, glossy) in SPHERES.items():
            pts, nrm, tris = uv_sphere(centre, radius)
            out.append(mesh("g_" + name, pts, tris, nrm))
            out.append("Node n_%s { geometry = g_%s; material = %s; transform = %s; }\n"
                       % (name, name, "glossy" if glossy else "matte", IDENT))
    h = LIGHT_SIZE / 2
    out.append("LightRectangle lamp { u_size = %g; v_size = %g; intensity = %g; units = 0; transform = "
               "Transform(Matrix(Vector(1,0,0), Vector(0,-1,0), Vector(0,0,-1)), %s); }\n" % (h, h, LIGHT_RADIANCE, vec(LIGHT_CENTRE)))
    x, y, z = camera_axes()
    out.append("RenderView view { fov = %.9g; transform = Transform(Matrix(%s, %s, %s), %s); }\n"
               % (FOV, vec(x), vec(y), vec(z), vec(EYE)))
    return "".join(out)


for name, plane in (("room.zescene", False), ("plane.zescene", True)):
    with open(name, "w") as f:
        f.write(scene(plane))
