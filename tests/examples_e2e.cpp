// The example images in examples/ are what their generators write, byte for
// byte, so that a change to a generator or to the image builder cannot leave
// a stale image behind (the README's examples are run on the shipped ones).

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "run_program.h"
#include "scratch_folder.h"

TEST(Examples, ShippedImagesAreWhatTheirGeneratorsWrite)
{
    struct example {
        const char *generator;  // the built program
        const char *shipped;    // the image in examples/
    };
    const std::vector<example> examples{
        {MAKE_DEMO, EXAMPLES_DIR "/demo.d64"},
        {MAKE_GEOS_DEMO, EXAMPLES_DIR "/geos.d64"},
    };
    for (const example &e : examples) {
        SCOPED_TRACE(e.shipped);
        scratch_folder here;
        run_result r = run_program(here.path, {e.generator, "image.d64"});
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(tree(here.path), std::vector<std::string>{"image.d64"});

        std::string made = read_file(here.path / "image.d64");
        std::string shipped = read_file(e.shipped);
        auto [at_made, at_shipped] =
            std::mismatch(made.begin(), made.end(), shipped.begin(), shipped.end());
        EXPECT_TRUE(at_made == made.end() && at_shipped == shipped.end())
            << "the shipped image (" << shipped.size() << " bytes) differs from the "
            << made.size() << " bytes that " << e.generator << " writes, from byte "
            << (at_made - made.begin()) << " on; write it again with the generator";
    }
}
