/*
 * Gives each plug-in interface a fixed number, which an interface object answers from getId, as
 * ZethPluginInterface does with EXT_ZETH_PLUGIN, and which newInterface takes as its argument.
 * InterfaceID and PluginID are aliases of one integer type, so the compiler does not notice when
 * one is passed for the other. The constants hold no state, and modules that exchange them must
 * agree on their values.
 */
#pragma once

// Interface identifiers of the plug-in model. Compared as unsigned 64-bit values.

#include <cstdint>

#include "zeth/export.h"

using InterfaceID = uint64_t;
using PluginID = uint64_t;

constexpr InterfaceID EXT_ZETH_PLUGIN = 0x7776FFFF;
constexpr InterfaceID EXT_PLUGIN_RENDERER = 0x77C07202;
// Needs more than 32 bits: cut to a 32-bit integer it would become 0x19112001 and match nothing
// here. Keep ids in InterfaceID all the way through.
constexpr InterfaceID EXT_LIVE_LINK_INTERFACE = 0x2019112001;
constexpr InterfaceID EXT_DIST_REND_SET_ACTIVE_INTERFACE = 0x2019021401;
constexpr InterfaceID EXT_LIGHT = 0x77780005;
constexpr InterfaceID EXT_COLOR_TEXTURE = 0x77780002;
// The texture ids do not follow the order of the lines: float ends in E5, vector in E6, matrix in
// E7, transform in E9 and int in EA. Never derive one by counting from another.
constexpr InterfaceID EXT_FLOAT_TEXTURE = 0x7782F8E5;
constexpr InterfaceID EXT_VECTOR_TEXTURE = 0x7782F8E6;
constexpr InterfaceID EXT_INT_TEXTURE = 0x7782F8EA;
constexpr InterfaceID EXT_MATRIX_TEXTURE = 0x7782F8E7;
constexpr InterfaceID EXT_TRANSFORM_TEXTURE = 0x7782F8E9;
constexpr InterfaceID EXT_UVWGEN = 0x780B88A9;
constexpr InterfaceID EXT_BRDF = 0x77770020;
constexpr InterfaceID EXT_MATERIAL = 0x77770002;
constexpr InterfaceID EXT_GEOM_SOURCE = 0x77770003;
constexpr InterfaceID EXT_NODE = 0x77790001;
constexpr InterfaceID EXT_RENDER_CHANNEL = 0x77836B59;
constexpr InterfaceID EXT_VOLUME = 0x2005072410;
constexpr InterfaceID EXT_BITMAP_BUFFER = 0x77780003;
constexpr InterfaceID EXT_RENDER_VIEW = 0x77770004;
constexpr InterfaceID EXT_MAP_CHANNELS = 0x77780010;
constexpr InterfaceID EXT_LIGHT_LINKER = 0x77DE86C8;
constexpr InterfaceID EXT_ANIMATED_PARAM = 0xBABADED00001;

// The descriptor library names some of the same identifiers differently.
constexpr InterfaceID EXT_TEXTURE_COLOR = EXT_COLOR_TEXTURE;
// An alias has the value of its original, so a switch cannot list both names as cases.
constexpr InterfaceID EXT_TEXTURE_FLOAT = EXT_FLOAT_TEXTURE;
constexpr InterfaceID EXT_TEXTURE_VECTOR = EXT_VECTOR_TEXTURE;
constexpr InterfaceID EXT_TEXTURE_INT = EXT_INT_TEXTURE;
constexpr InterfaceID EXT_TEXTURE_MATRIX = EXT_MATRIX_TEXTURE;
constexpr InterfaceID EXT_TEXTURE_TRANSFORM = EXT_TRANSFORM_TEXTURE;
constexpr InterfaceID EXT_UVW_GENERATOR = EXT_UVWGEN;
constexpr InterfaceID EXT_GEOMETRY_SOURCE = EXT_GEOM_SOURCE;
constexpr InterfaceID EXT_SCENE_NODE = EXT_NODE;
// From here on the constants have values of their own and are not second names for ids above.
constexpr InterfaceID EXT_CAMERA_SETTINGS = 0x77770010;
constexpr InterfaceID EXT_FOG_GIZMO = 0x77CEA016;
constexpr InterfaceID EXT_SCENE_PARSER = 0x7857F455;
constexpr InterfaceID EXT_OBJECT_PROPERTIES = 0x7858E62E;
constexpr InterfaceID EXT_SPHERE_FADE_GIZMO = 0x2010002018;
constexpr InterfaceID EXT_REMAP_FLOAT_TO_COLOR = 0x781AF3ED;
constexpr InterfaceID EXT_REMAP_FLOAT_TO_FLOAT = 0x780CC31E;
constexpr InterfaceID EXT_MAYA_FLUID_TEXTURE = 0x77CEC919;
constexpr InterfaceID EXT_WORLD_MATRIX = 0x781C532C;

// The name of a known interface ("EXT_MATERIAL"), else null.
ZETH_API const char* interfaceName(InterfaceID id);
