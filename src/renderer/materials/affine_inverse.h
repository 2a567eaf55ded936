#pragma once

// Inverts a 3-by-4 transform in place (three matrix columns, then the offset):
// the 3-by-3 inverse in double precision and the offset -inverse * offset. A
// determinant of exactly 0 makes all twelve floats 0 and answers false.
bool invertAffineTransform(float* m);
