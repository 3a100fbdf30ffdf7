// The coverage module's binarisation. The navigation code exports functions
// of the same names with other signatures; these stay inside the module.
#pragma once

namespace callib::coverage {

// Otsu threshold of an 8-bit image (level 255 belongs to neither class); 0 or -1.
int CalcBiThr(const unsigned char* img, int width, int height, int* thr);
// type = 0 where img < thr + margin, else 255; 0 or -1.
int GetFingerRidge(const unsigned char* img, unsigned char* type, int width, int height, int thr);

}  // namespace callib::coverage
