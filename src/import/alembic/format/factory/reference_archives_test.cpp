// Reads the reference archives (written by the original library) through the factory and
// checks what the dumps do not show: indexed and expanded parameters, instances, digests,
// transforms, visibility, layering and the factory's failures.
#include <gtest/gtest.h>

#include <string>

#include "import/alembic/format/factory/i_factory.h"
#include "import/alembic/format/geom/abc_geom.h"

using namespace Alembic::AbcGeom;
using Alembic::AbcCoreFactory::IFactory;

namespace {

std::string reference(const std::string& name) {
  return std::string(PROSKET_ALEMBIC_DATA) + "/" + name;
}

// Uses EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so work
// only in void functions. After a failure the test therefore goes on with the archive it got.
IArchive open(const std::string& name, IFactory::CoreType expected = IFactory::kOgawa) {
  IFactory::CoreType type = IFactory::kUnknown;
  IArchive archive = IFactory().getArchive(reference(name), type);
  EXPECT_TRUE(archive.valid()) << archive.getErrorHandler().getErrorLog();
  EXPECT_EQ(type, expected);
  return archive;
}

// Follows an absolute path one name at a time. For "/group1/cube" the first turn takes characters
// 1 to 6, "group1", and the second starts at 8 and takes "cube" up to the end. The path must begin
// with a slash, since the first character is skipped unseen; "/" alone gives the top object.
IObject find(const IArchive& archive, const std::string& path) {
  IObject object = archive.getTop();
  std::size_t start = 1;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    object = object.getChild(path.substr(start, end - start));
    start = end + 1;
  }
  return object;
}

TEST(ReferenceArchives, IndexedNormalsReadIndexedAndExpanded) {
  IArchive archive = open("mesh_static.abc");
  IPolyMeshSchema mesh = IPolyMesh(find(archive, "/group1/cube")).getSchema();
  const IN3fGeomParam& normals = mesh.getNormalsParam();
  ASSERT_TRUE(normals.valid());
  EXPECT_TRUE(normals.isIndexed());
  EXPECT_EQ(normals.getScope(), kFacevaryingScope);
  IN3fGeomParam::Sample indexed = normals.getIndexedValue();
  // Six values for 24 indices: one normal per face of the cube, shared by that face's four
  // corners.
  ASSERT_EQ(indexed.getVals()->size(), 6u);
  ASSERT_EQ(indexed.getIndices()->size(), 24u);
  IN3fGeomParam::Sample expanded = normals.getExpandedValue();
  ASSERT_EQ(expanded.getVals()->size(), 24u);
  EXPECT_FALSE(expanded.getIndices());
  // Expanding means looking each index up: entry i of the expanded values is the value that index
  // i names.
  for (std::size_t i = 0; i < 24; ++i)
    EXPECT_EQ((*expanded.getVals())[i], (*indexed.getVals())[(*indexed.getIndices())[i]]) << i;
  // Vertex normals of another mesh are not indexed: the expanded read is the values.
  IN3fGeomParam vertexNormals = IPolyMesh(find(archive, "/odd_faces")).getSchema().getNormalsParam();
  EXPECT_FALSE(vertexNormals.isIndexed());
  EXPECT_EQ(vertexNormals.getScope(), kVertexScope);
  EXPECT_EQ(vertexNormals.getExpandedValue().getVals()->size(), 7u);
  // Read as indexed, a plain parameter answers the indices 0 to n - 1.
  IN3fGeomParam::Sample plain = vertexNormals.getIndexedValue();
  ASSERT_TRUE(plain.getIndices());
  ASSERT_EQ(plain.getIndices()->size(), 7u);
  // The file holds no indices for this parameter; the read makes up 0 to 6, so callers can treat
  // both kinds alike.
  for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ((*plain.getIndices())[i], i);
}

TEST(ReferenceArchives, InstancesShowTheirSourceAndTwinsShareDigests) {
  IArchive archive = open("mesh_static.abc");
  IObject instance = find(archive, "/instances/group1_instance");
  ASSERT_TRUE(instance.isInstanceRoot());
  EXPECT_TRUE(instance.isInstanceDescendant());
  // The parent that holds an instance is itself an ordinary object.
  EXPECT_FALSE(find(archive, "/instances").isInstanceDescendant());
  EXPECT_EQ(instance.instanceSourcePath(), "/group1");
  EXPECT_TRUE(find(archive, "/instances").isChildInstance("group1_instance"));
  IObject cube = instance.getChild("cube");
  // Below an instance, the full name follows the path that was walked, not the source's own path
  // "/group1/cube".
  EXPECT_EQ(cube.getFullName(), "/instances/group1_instance/cube");
  EXPECT_TRUE(cube.isInstanceDescendant());

  Alembic::Util::Digest source, shown, twinA, twinB, other;
  ASSERT_TRUE(find(archive, "/group1").getPropertiesHash(source));
  ASSERT_TRUE(instance.getPropertiesHash(shown));
  ASSERT_TRUE(find(archive, "/twin_a").getPropertiesHash(twinA));
  ASSERT_TRUE(find(archive, "/twin_b").getPropertiesHash(twinB));
  ASSERT_TRUE(find(archive, "/odd_faces").getPropertiesHash(other));
  // The instance shows its source's properties, so the digests agree. The twins are two separate
  // objects whose digests agree as well.
  EXPECT_EQ(source, shown);
  EXPECT_EQ(twinA, twinB);
  // Rules out a digest that is the same for every object, which would pass the two checks above.
  EXPECT_NE(twinA, other);
}

TEST(ReferenceArchives, TransformsAndVisibility) {
  IArchive archive = open("mesh_animated.abc");
  IXformSchema mover = IXform(find(archive, "/mover")).getSchema();
  ASSERT_EQ(mover.getNumSamples(), 3u);
  EXPECT_FALSE(mover.isConstant());
  // Index 1, the middle of three samples, whose single operation moves by one unit along x.
  XformSample second = mover.getValue(ISampleSelector(index_t(1)));
  ASSERT_EQ(second.getNumOps(), 1u);
  EXPECT_EQ(second.getOp(0).getType(), kTranslateOperation);
  EXPECT_EQ(second.getMatrix().translation(), V3d(1, 0, 0));
  EXPECT_FALSE(IXform(find(archive, "/mover/no_inherit")).getSchema().getInheritsXforms());

  IObject moverObject = find(archive, "/mover");
  // One entry per sample of the mover: only the middle one hides it, the others leave the matter
  // to the parent.
  const ObjectVisibility expected[] = {kVisibilityDeferred, kVisibilityHidden, kVisibilityDeferred};
  for (index_t i = 0; i < 3; ++i) EXPECT_EQ(GetVisibility(moverObject, ISampleSelector(i)), expected[i]) << i;
  // Between the second and third samples, the floor is the hidden one.
  EXPECT_EQ(GetVisibility(moverObject, ISampleSelector(0.1, ISampleSelector::kFloorIndex)),
            kVisibilityHidden);
  // The object is hidden through its parent: the mover is the one that is hidden at sample 1.
  EXPECT_TRUE(IsAncestorInvisible(find(archive, "/mover/homogeneous"), ISampleSelector(index_t(1))));
  // An object without a visibility property gives an invalid property instead of an exception.
  EXPECT_FALSE(GetVisibilityProperty(find(archive, "/shutter")).valid());

  IXformSchema shutter = IXform(find(archive, "/shutter")).getSchema();
  XformSample spun = shutter.getValue(ISampleSelector(index_t(3)));
  EXPECT_EQ(spun.getOp(0).getType(), kRotateOperation);
  // The angle is in degrees.
  EXPECT_DOUBLE_EQ(spun.getOp(0).getAngle(), 30.0);
}

TEST(ReferenceArchives, SubdivisionCreasesSchemesAndFaceSets) {
  IArchive archive = open("subd.abc");
  ISubDSchema creased = ISubD(find(archive, "/creased")).getSchema();
  ISubDSchema::Sample sample = creased.getValue();
  EXPECT_EQ(sample.getSubdivisionScheme(), "catmull-clark");
  ASSERT_EQ(sample.getCreaseSharpnesses()->size(), 2u);
  EXPECT_EQ((*sample.getCreaseSharpnesses())[1], 10.0f);
  EXPECT_EQ((*sample.getCornerIndices())[0], 7);
  EXPECT_EQ(ISubD(find(archive, "/loop_scheme")).getSchema().getValue().getSubdivisionScheme(), "loop");
  std::vector<std::string> names;
  IPolyMesh(find(archive, "/named_sets")).getSchema().getFaceSetNames(names);
  // Comparing whole vectors checks the order of the names as well as the set.
  EXPECT_EQ(names, (std::vector<std::string>{"07", "mat1", "mat2"}));
  // The name exists on the other mesh of this archive, so face sets must be looked up per object.
  EXPECT_FALSE(creased.hasFaceSet("mat1"));
  Int32ArraySamplePtr faces = creased.getFaceSet("Max_MaterialID_2").getSchema().getValue().getFaces();
  // The array sample offers a pointer and a size, from which a vector is built for the comparison.
  EXPECT_EQ(std::vector<int32_t>(faces->get(), faces->get() + faces->size()),
            (std::vector<int32_t>{3, 4, 5}));
}

TEST(ReferenceArchives, GeometryParametersMatchByTypeAndInterpretation) {
  IArchive archive = open("attributes.abc");
  ICompoundProperty parameters = IPolyMesh(find(archive, "/painted")).getSchema().getArbGeomParams();
  const AbcA::PropertyHeader& cd = *parameters.getPropertyHeader("Cd");
  const AbcA::PropertyHeader& ca = *parameters.getPropertyHeader("Ca");
  // Cd is three floats marked as a colour. Default matching compares the interpretation too, so
  // the vector type is refused although its data has the same shape. With kNoMatching the
  // interpretation is ignored, but the extent still counts: four components never match three, nor
  // three four.
  EXPECT_TRUE(IC3fGeomParam::matches(cd));
  EXPECT_FALSE(IV3fGeomParam::matches(cd));
  EXPECT_TRUE(IV3fGeomParam::matches(cd, kNoMatching));
  EXPECT_FALSE(IC4fGeomParam::matches(cd, kNoMatching));
  EXPECT_TRUE(IC4fGeomParam::matches(ca));
  EXPECT_FALSE(IC3fGeomParam::matches(ca, kNoMatching));

  IStringGeomParam materials(parameters, "shop_materialpath");
  ASSERT_TRUE(materials.isIndexed());
  EXPECT_EQ(materials.getScope(), kUniformScope);
  StringArraySamplePtr names = materials.getExpandedValue().getVals();
  // Uniform scope means one value per face, so expanding the indices gives six strings, one for
  // each face.
  ASSERT_EQ(names->size(), 6u);
  EXPECT_EQ((*names)[2], "/mat/blue");
  EXPECT_EQ(IFloatGeomParam(parameters, "density").getArrayExtent(), 1);

  ICompoundProperty user = IPolyMesh(find(archive, "/painted")).getSchema().getUserProperties();
  EXPECT_EQ(IInt32Property(user, "zethUserScalar_count").getValue(), 7);
  // A single string stored as an array property: it is read as element 0, and isScalarLike tells
  // it from a real array.
  EXPECT_EQ((*IStringArrayProperty(user, "zethUserString_label").getValue())[0], "hello");
  EXPECT_TRUE(IArrayProperty(user, "zethUserString_label").isScalarLike());
}

TEST(ReferenceArchives, CurvesAndPoints) {
  IArchive archive = open("curves_points.abc");
  ICurvesSchema::Sample hair = ICurves(find(archive, "/hair")).getSchema().getValue();
  EXPECT_EQ(hair.getNumCurves(), 3u);
  EXPECT_EQ(hair.getType(), kCubic);
  IPointsSchema::Sample particles = IPoints(find(archive, "/particles")).getSchema().getValue();
  ASSERT_EQ(particles.getIds()->size(), 4u);
  EXPECT_EQ((*particles.getIds())[3], 13u);
}

TEST(ReferenceArchives, HDF5AndOgawaReadTheSameCube) {
  IArchive hdf5 = open("mesh_hdf5.abc", IFactory::kHDF5);
  IPolyMeshSchema::Sample cube = IPolyMesh(find(hdf5, "/group1/cube")).getSchema().getValue();
  // The archive opened here is a temporary that ends with this statement, while the sample is
  // still read below. Its arrays are held by shared pointers and so outlive it.
  IPolyMeshSchema::Sample same =
      IPolyMesh(find(open("layer_base.abc"), "/group1/cube")).getSchema().getValue();
  ASSERT_EQ(cube.getPositions()->size(), same.getPositions()->size());
  for (std::size_t i = 0; i < cube.getPositions()->size(); ++i)
    EXPECT_EQ((*cube.getPositions())[i], (*same.getPositions())[i]);
  EXPECT_EQ(cube.getSelfBounds(), same.getSelfBounds());
  AbcA::ArraySampleKey key;
  // Only the presence of a key is checked, not its value.
  EXPECT_TRUE(IPolyMesh(find(hdf5, "/group1/cube")).getSchema().getPositionsProperty().getKey(key));
}

TEST(ReferenceArchives, LayersMergeByNameAndTheFirstArchiveKeepsItsValues) {
  IFactory::CoreType type = IFactory::kUnknown;
  // The order matters: the first file is the strongest, so layer_base.abc wins wherever both hold
  // a value.
  IArchive layered = IFactory().getArchive({reference("layer_base.abc"), reference("layer_over.abc")}, type);
  ASSERT_TRUE(layered.valid()) << layered.getErrorHandler().getErrorLog();
  EXPECT_EQ(type, IFactory::kLayer);
  EXPECT_EQ(layered.getNumTimeSamplings(), 2u);
  IObject top = layered.getTop();
  EXPECT_EQ(top.getFullName(), "");
  ASSERT_EQ(top.getNumChildren(), 2u);
  // The merged top has two children, and the second reports a path of its own just as in a single
  // archive.
  EXPECT_EQ(top.getChild(1).getFullName(), "/added");
  XformSample group = IXform(find(layered, "/group1")).getSchema().getValue();
  // Both layers may speak for this group; the translation has to be that of layer_base.abc.
  EXPECT_EQ(group.getMatrix().translation(), V3d(1, 0, 0));
  EXPECT_EQ(find(layered, "/group1/cube").getFullName(), "/group1/cube");
}

// Each case goes through the overload for lists, which passes a list of one on to the single-file
// overload and answers an empty list by itself.
TEST(Factory, FailuresGiveAnInvalidArchiveWithTheReason) {
  struct Case {
    std::vector<std::string> files;
    const char* reason;
  };
  // In the two-file case the reasons are joined by " | ", and the check looks for the second file
  // to show that its reason was kept too.
  const Case cases[] = {
      {{reference("no_such.abc")}, "cannot open"},
      {{reference("README.md")}, "not an Alembic archive"},
      // A list fails only when none of its files opens (one that does not is left out).
      {{reference("README.md"), reference("no_such.abc")}, "no_such.abc"},
      {{}, "no file names"},
  };
  for (const Case& c : cases) {
    // Starts from a value other than kUnknown, so the check below proves that a failure resets it.
    IFactory::CoreType type = IFactory::kOgawa;
    IArchive archive = IFactory().getArchive(c.files, type);
    EXPECT_FALSE(archive.valid());
    EXPECT_EQ(type, IFactory::kUnknown);
    EXPECT_NE(archive.getErrorHandler().getErrorLog().find(c.reason), std::string::npos)
        << archive.getErrorHandler().getErrorLog();
    // Asking a failed archive for its top gives an invalid object and does not throw, because the
    // factory builds such archives with the quiet policy even when its own policy is to throw.
    EXPECT_FALSE(archive.getTop().valid());
  }
}

}  // namespace
