# The peer room's geometry and render settings, shared by make_room.py (which writes
# room.zescene and plane.zescene) and room_blender.py (which builds the same in Blender).
import math

WIDTH, HEIGHT = 640, 360
FOV = 1.0471975512  # horizontal, radians
EYE = (0.0, -3.6, 1.3)
TARGET = (0.0, 0.5, 0.6)
ENVIRONMENT = 0.05
DIFFUSE = 0.7
GLOSSY = 0.9
GLOSSINESS = 0.75  # ours; GGX alpha = 1 - glossiness, the peer's roughness = sqrt(alpha)
LIGHT_RADIANCE = 10.0  # the peer's area light power: radiance x 4 x area (its measured rule)
LIGHT_CENTRE = (0.0, 0.3, 2.45)
LIGHT_SIZE = 1.0
BOUNCES = 15

# Quads as four corners (counter-clockwise seen from inside the room).
WALLS = {
    "floor": [(-2, -2, 0), (2, -2, 0), (2, 2, 0), (-2, 2, 0)],
    "back": [(-2, 2, 0), (2, 2, 0), (2, 2, 2.5), (-2, 2, 2.5)],
    "left": [(-2, -2, 0), (-2, 2, 0), (-2, 2, 2.5), (-2, -2, 2.5)],
    "right": [(2, 2, 0), (2, -2, 0), (2, -2, 2.5), (2, 2, 2.5)],
}
# Boxes: centre of the base and size.
BOXES = {"box_low": ((-0.9, 0.7, 0.0), (0.7, 0.7, 0.7)), "box_tall": ((1.0, 1.1, 0.0), (0.6, 0.6, 1.3))}
# Spheres: centre, radius, glossy; UV spheres of SEGMENTS x RINGS with smooth normals.
SPHERES = {"ball_matte": ((0.35, -0.4, 0.4), 0.4, False), "ball_glossy": ((-0.55, -0.9, 0.35), 0.35, True)}
SEGMENTS, RINGS = 32, 16


def uv_sphere(centre, radius):
    """Vertices, unit normals and triangles of a UV sphere (poles on z), as Blender makes it."""
    pts, nrm = [], []

    def add(theta, phi):
        d = (math.sin(theta) * math.cos(phi), math.sin(theta) * math.sin(phi), math.cos(theta))
        pts.append(tuple(centre[k] + radius * d[k] for k in range(3)))
        nrm.append(d)

    add(0.0, 0.0)
    for i in range(1, RINGS):
        for j in range(SEGMENTS):
            add(math.pi * i / RINGS, 2 * math.pi * j / SEGMENTS)
    add(math.pi, 0.0)
    ring = lambda i, j: 1 + (i - 1) * SEGMENTS + j % SEGMENTS
    bottom = len(pts) - 1
    tris = []
    for j in range(SEGMENTS):
        tris.append((0, ring(1, j), ring(1, j + 1)))
        for i in range(1, RINGS - 1):
            a, b, c, d = ring(i, j), ring(i, j + 1), ring(i + 1, j), ring(i + 1, j + 1)
            tris += [(a, c, d), (a, d, b)]
        tris.append((bottom, ring(RINGS - 1, j + 1), ring(RINGS - 1, j)))
    return pts, nrm, tris


def box(base, size):
    """Eight corners and twelve outward triangles of an axis-aligned box."""
    (x, y, z), (sx, sy, sz) = base, size
    x0, x1, y0, y1, z0, z1 = x - sx / 2, x + sx / 2, y - sy / 2, y + sy / 2, z, z + sz
    pts = [(x0, y0, z0), (x1, y0, z0), (x1, y1, z0), (x0, y1, z0), (x0, y0, z1), (x1, y0, z1), (x1, y1, z1), (x0, y1, z1)]
    tris = [(0, 2, 1), (0, 3, 2), (4, 5, 6), (4, 6, 7), (0, 1, 5), (0, 5, 4), (1, 2, 6), (1, 6, 5), (2, 3, 7), (2, 7, 6),
            (3, 0, 4), (3, 4, 7)]
    return pts, tris


def camera_axes():
    """The camera's right, up and back axes."""
    f = [TARGET[k] - EYE[k] for k in range(3)]
    n = math.sqrt(sum(x * x for x in f))
    f = [x / n for x in f]
    z = [-x for x in f]
    x = [1.0, 0.0, 0.0]
    y = [z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2], z[0] * x[1] - z[1] * x[0]]
    return x, y, z
