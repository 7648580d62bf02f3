// Scaling must read nothing outside the source picture. The vector code of the scaler is not seen by
// the address sanitizer, so this binary puts the pixels of the pictures under test right before an
// inaccessible page: a read past their end crashes the test.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <new>

#include "util/ImageCodec.h"

namespace {

// Allocations made while armed end exactly at a page that may not be read; the others go to malloc.
thread_local bool guardArmed = false;

struct GuardedBlock {
    void* base = nullptr;
    std::size_t length = 0;
    void* data = nullptr;
};
std::mutex guardedMutex;
GuardedBlock guarded[64];

void* guardedAllocate(std::size_t size) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t body = (size + page - 1) / page * page;
    void* base = ::mmap(nullptr, body + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) throw std::bad_alloc();
    ::mprotect(static_cast<char*>(base) + body, page, PROT_NONE);
    void* data = static_cast<char*>(base) + body - size;
    std::lock_guard lock(guardedMutex);
    for (GuardedBlock& b : guarded) {
        if (!b.base) {
            b = {base, body + page, data};
            return data;
        }
    }
    std::abort();
}

bool guardedRelease(void* p) {
    std::lock_guard lock(guardedMutex);
    for (GuardedBlock& b : guarded) {
        if (b.base && b.data == p) {
            ::munmap(b.base, b.length);
            b = {};
            return true;
        }
    }
    return false;
}

}  // namespace

void* operator new(std::size_t size) {
    if (guardArmed && size > 0) return guardedAllocate(size);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    if (p && !guardedRelease(p)) std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}

namespace tavorin {
namespace {

// A picture whose pixel buffer ends right before the inaccessible page. Sizes are chosen so that the
// buffer (width × 4 × height bytes) is a multiple of 16 and stays aligned as operator new promises.
Image guardedPicture(int width, int height) {
    guardArmed = true;
    Image image = Image::make(width, height);
    guardArmed = false;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = image.pixel(x, y);
            p[0] = static_cast<std::uint8_t>(x * 7);
            p[1] = static_cast<std::uint8_t>(y * 13);
            p[2] = 90;
            p[3] = 255;
        }
    return image;
}

TEST(ImageScaleBounds, OddWidthsAreReadWithinThePicture) {
    struct Case {
        int width, height, toWidth, toHeight;
    };
    const Case cases[] = {
        {17, 4, 8, 4},         // narrower than 16 pixels after the first group
        {23, 4, 7, 2},         // strong reduction of an odd width
        {1367, 16, 400, 5},    // a screen-sized odd width
        {1367, 16, 1000, 12},  // mild reduction
        {17, 4, 34, 8},        // enlargement
        {5, 16, 2, 4},         // narrow pictures take the padded path
        {31, 16, 31, 1},       // height only
    };
    for (const Case& c : cases) {
        const Image source = guardedPicture(c.width, c.height);
        const Image scaled = scaleImage(source, c.toWidth, c.toHeight);
        ASSERT_EQ(scaled.width, c.toWidth) << c.width << "x" << c.height;
        ASSERT_EQ(scaled.height, c.toHeight);
        // The red channel is 90 everywhere in the source; any filter keeps a flat channel flat.
        for (int y = 0; y < scaled.height; ++y)
            for (int x = 0; x < scaled.width; ++x) EXPECT_NEAR(scaled.pixel(x, y)[2], 90, 1);
    }
}

}  // namespace
}  // namespace tavorin
