# The peer room (room.py) built with bpy and rendered by Cycles on the CPU:
#   blender -b -P room_blender.py -- --samples N --out FILE.exr [--plane]
# All threads, no denoiser, adaptive sampling, clamps or glossy blur; a box filter; the
# image as a 32-bit float EXR of linear radiance.
import math
import os
import sys

import bpy
from mathutils import Matrix

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from room import *  # noqa: E402

args = sys.argv[sys.argv.index("--") + 1:] if "--" in sys.argv else []
samples, out, plane = 16, "/tmp/peer.exr", False
i = 0
while i < len(args):
    if args[i] == "--samples":
        samples = int(args[i + 1]); i += 2
    elif args[i] == "--out":
        out = args[i + 1]; i += 2
    elif args[i] == "--plane":
        plane = True; i += 1
    else:
        raise SystemExit("room_blender.py: unknown argument " + args[i])

bpy.ops.wm.read_factory_settings(use_empty=True)
scene = bpy.context.scene


def material(name, glossy):
    m = bpy.data.materials.new(name)
    m.use_nodes = True
    nodes, links = m.node_tree.nodes, m.node_tree.links
    nodes.clear()
    output = nodes.new("ShaderNodeOutputMaterial")
    if glossy:
        bsdf = nodes.new("ShaderNodeBsdfGlossy")
        bsdf.distribution = "GGX"
        bsdf.inputs["Color"].default_value = (GLOSSY, GLOSSY, GLOSSY, 1)
        bsdf.inputs["Roughness"].default_value = math.sqrt(1.0 - GLOSSINESS)
    else:
        bsdf = nodes.new("ShaderNodeBsdfDiffuse")
        bsdf.inputs["Color"].default_value = (DIFFUSE, DIFFUSE, DIFFUSE, 1)
        bsdf.inputs["Roughness"].default_value = 0.0
    links.new(bsdf.outputs["BSDF"], output.inputs["Surface"])
    return m


matte, shiny = material("matte", False), material("glossy", True)


def add_mesh(name, pts, tris, mat, normals=None):
    me = bpy.data.meshes.new(name)
    me.from_pydata([tuple(p) for p in pts], [], [tuple(t) for t in tris])
    me.update()
    for p in me.polygons:
        p.use_smooth = normals is not None
    if normals is not None:
        # The spheres' own unit normals, as room.zescene gives them (not Blender's averages).
        me.use_auto_smooth = True
        me.normals_split_custom_set_from_vertices([tuple(n) for n in normals])
    me.materials.append(mat)
    obj = bpy.data.objects.new(name, me)
    scene.collection.objects.link(obj)


for name, q in ({"floor": WALLS["floor"]} if plane else WALLS).items():
    add_mesh(name, q, [(0, 1, 2), (0, 2, 3)], matte)
if not plane:
    for name, (base, size) in BOXES.items():
        pts, tris = box(base, size)
        add_mesh(name, pts, tris, matte)
    for name, (centre, radius, glossy) in SPHERES.items():
        pts, nrm, tris = uv_sphere(centre, radius)
        add_mesh(name, pts, tris, shiny if glossy else matte, nrm)

light = bpy.data.lights.new("lamp", type="AREA")
light.shape = "SQUARE"
light.size = LIGHT_SIZE
light.energy = LIGHT_RADIANCE * 4.0 * LIGHT_SIZE * LIGHT_SIZE  # radiance P / (4 A)
lamp = bpy.data.objects.new("lamp", light)
lamp.location = LIGHT_CENTRE  # an area light faces -z
scene.collection.objects.link(lamp)

cam_data = bpy.data.cameras.new("view")
cam_data.sensor_fit = "HORIZONTAL"
cam_data.angle = FOV
cam = bpy.data.objects.new("view", cam_data)
x, y, z = camera_axes()
cam.matrix_world = Matrix(((x[0], y[0], z[0], EYE[0]), (x[1], y[1], z[1], EYE[1]), (x[2], y[2], z[2], EYE[2]),
                           (0, 0, 0, 1)))
scene.collection.objects.link(cam)
scene.camera = cam

world = bpy.data.worlds.new("world")
world.use_nodes = True
world.node_tree.nodes["Background"].inputs["Color"].default_value = (ENVIRONMENT, ENVIRONMENT, ENVIRONMENT, 1)
world.node_tree.nodes["Background"].inputs["Strength"].default_value = 1.0
scene.world = world

scene.render.engine = "CYCLES"
c = scene.cycles
c.device = "CPU"
c.samples = samples
c.use_adaptive_sampling = False
c.use_denoising = False
c.max_bounces = c.diffuse_bounces = c.glossy_bounces = BOUNCES
c.transmission_bounces = c.volume_bounces = c.transparent_max_bounces = BOUNCES
c.sample_clamp_direct = 0.0
c.sample_clamp_indirect = 0.0
c.blur_glossy = 0.0
c.pixel_filter_type = "BOX"
c.filter_width = 1.0
c.seed = 0
scene.render.threads_mode = "AUTO"
scene.render.resolution_x, scene.render.resolution_y = WIDTH, HEIGHT
scene.render.resolution_percentage = 100
scene.render.film_transparent = False
scene.view_settings.view_transform = "Standard"
scene.render.image_settings.file_format = "OPEN_EXR"
scene.render.image_settings.color_depth = "32"
scene.render.image_settings.color_mode = "RGB"
scene.render.filepath = out
bpy.ops.render.render(write_still=True)
