/*
 * Declares the hooks through which a shading node type adapts its parameters, as free functions
 * over one array of values. The init functions defined in node_formula_callbacks.cpp index that
 * array with the NodeParam constants of their node type, read the inputs and store derived results
 * in other entries of the same array. Some also replace an input, so code that runs after them
 * sees the corrected value. The isIdentity functions take the array as const and have paramIndex
 * as their way to report a parameter.
 */
#pragma once

// The callbacks node_types.txt names. prepareParams runs when a node is created,
// initAdditionalParams once per node when its graph is finalised (derived values,
// list tables), isIdentity when a node may only pass one parameter through.
// Signatures: shading_node_type.h. gen_node_types.py reads this file to check the
// table's callback names, so each declaration keeps the form below.

#include <cstdint>

// Declarations are enough here because the types appear only behind pointers, so including this
// header does not pull in the graph or the parameter layout.
class ShadingGraph;
class ShadingNodeInstance;
struct ShadingNodeParamValue;

// prepareParams (node_prepare_callbacks.cpp)
void prepareCommonTexture(ShadingGraph* graph, ShadingNodeParamValue* values);
// The prepare functions receive no outputId, so their work cannot depend on which output of the
// node is used.
void prepareMappedTexture(ShadingGraph* graph, ShadingNodeParamValue* values);
void prepareUVWGenChannel(ShadingGraph* graph, ShadingNodeParamValue* values);

// initAdditionalParams: closed formulas (node_formula_callbacks.cpp), curve, ramp and
// layer lists (node_list_callbacks.cpp), random tables (node_random_callbacks.cpp)
void initColorCorrection(ShadingGraph* graph, ShadingNodeParamValue* values, int32_t outputId);
// One of the few formulas that reads outputId: whether the modifications can be skipped depends on
// the output. Output 4 looks at colour only, 2 and 3 at alpha only, and the others at both.
void initCommonTexture(ShadingGraph* graph, ShadingNodeParamValue* values, int32_t outputId);
void initMappedTexture(ShadingGraph* graph, ShadingNodeParamValue* values, int32_t outputId);
// Shared by TexSpeckle and TexMarbleMax, which works only while both keep "size" at the same
// index. The definition is guarded by a static_assert.
void initSizeOneWhenZero(ShadingGraph* graph, ShadingNodeParamValue* values, int32_t outputId);
void initTexBezierCurve(ShadingGraph* graph, ShadingNodeParamValue* values, int32_t outputId);
void initTexCellular(ShadingGraph* graph, ShadingNodeParamValue* values, int32_t outputId);
void initTexFalloff(ShadingGraph* graph, ShadingNodeParamValue* values, int32_t outputId);
void initTexGradRamp(ShadingGraph* graph, ShadingNodeParamValue* values, int32_t outputId);
// Swaps noise_low and noise_high in place when they are reversed, so the inputs themselves may
// change.
void initTexGradient(ShadingGraph* graph, ShadingNodeParamValue* values, int32_t outputId);
void initTexLayered(ShadingGraph* graph, ShadingNodeParamValue* values, int32_t outputId);
void initTexLayeredMax(ShadingGraph* graph, ShadingNodeParamValue* values, int32_t outputId);
void initTexNoise(ShadingGraph* graph, ShadingNodeParamValue* values, int32_t outputId);
// Needs the graph as well as the values, because it may add a constant to it for unconnected list
// entries.
void initTexPlusMinusAverage(ShadingGraph* graph, ShadingNodeParamValue* values, int32_t outputId);
void initTexRamp(ShadingGraph* graph, ShadingNodeParamValue* values, int32_t outputId);
void initTexRemap(ShadingGraph* graph, ShadingNodeParamValue* values, int32_t outputId);
void initTexRock(ShadingGraph* graph, ShadingNodeParamValue* values, int32_t outputId);
void initTexSmoke(ShadingGraph* graph, ShadingNodeParamValue* values, int32_t outputId);
// Replaces a size of 0 by 0.0001, not by 1, so it cannot share initSizeOneWhenZero.
void initTexStucco(ShadingGraph* graph, ShadingNodeParamValue* values, int32_t outputId);
void initTexTiles(ShadingGraph* graph, ShadingNodeParamValue* values, int32_t outputId);
// Rewrites the sub-graph pointers of the Y and Z axes, so anything that walks those sub-graphs
// sees a different result before and after this call.
void initTexTriPlanar(ShadingGraph* graph, ShadingNodeParamValue* values, int32_t outputId);
void initUVWGenChannel(ShadingGraph* graph, ShadingNodeParamValue* values, int32_t outputId);
// Takes its angles in radians, unlike the texture rotation of initTexTriPlanar, which is in
// degrees.
void initUVWGenMayaPlace2dTexture(ShadingGraph* graph, ShadingNodeParamValue* values, int32_t outputId);
void initUVWGenObject(ShadingGraph* graph, ShadingNodeParamValue* values, int32_t outputId);
void initUVWGenRandomizer(ShadingGraph* graph, ShadingNodeParamValue* values, int32_t outputId);

// isIdentity (node_identity_callbacks.cpp)
bool isIdentityAlways(ShadingGraph* graph, const ShadingNodeInstance* node,
                      const ShadingNodeParamValue* values, int32_t outputId, int32_t* paramIndex);
// The spelling differs from initColorCorrection. The callback table refers to these functions by
// name, so a rename has to be made in both places.
bool isIdentityColorCorrect(ShadingGraph* graph, const ShadingNodeInstance* node,
                            const ShadingNodeParamValue* values, int32_t outputId, int32_t* paramIndex);
bool isIdentityCommonTexture(ShadingGraph* graph, const ShadingNodeInstance* node,
                             const ShadingNodeParamValue* values, int32_t outputId, int32_t* paramIndex);
bool isIdentityMappedTexture(ShadingGraph* graph, const ShadingNodeInstance* node,
                             const ShadingNodeParamValue* values, int32_t outputId, int32_t* paramIndex);
bool isIdentityTexBezierCurve(ShadingGraph* graph, const ShadingNodeInstance* node,
                              const ShadingNodeParamValue* values, int32_t outputId, int32_t* paramIndex);
bool isIdentityTexFloatCorrect(ShadingGraph* graph, const ShadingNodeInstance* node,
                               const ShadingNodeParamValue* values, int32_t outputId, int32_t* paramIndex);
bool isIdentityTexFloatMask(ShadingGraph* graph, const ShadingNodeInstance* node,
                            const ShadingNodeParamValue* values, int32_t outputId, int32_t* paramIndex);
bool isIdentityTexNormalMapFlip(ShadingGraph* graph, const ShadingNodeInstance* node,
                                const ShadingNodeParamValue* values, int32_t outputId, int32_t* paramIndex);
bool isIdentityTexOutput(ShadingGraph* graph, const ShadingNodeInstance* node,
                         const ShadingNodeParamValue* values, int32_t outputId, int32_t* paramIndex);
bool isIdentityTexRGBTintMax(ShadingGraph* graph, const ShadingNodeInstance* node,
                             const ShadingNodeParamValue* values, int32_t outputId, int32_t* paramIndex);
bool isIdentityTexRemap(ShadingGraph* graph, const ShadingNodeInstance* node,
                        const ShadingNodeParamValue* values, int32_t outputId, int32_t* paramIndex);
bool isIdentityUVWGenRandomizer(ShadingGraph* graph, const ShadingNodeInstance* node,
                                const ShadingNodeParamValue* values, int32_t outputId, int32_t* paramIndex);
