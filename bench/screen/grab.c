// grab: watches the whole X screen as fast as it can and reports every frame
// that differs from the one before.
//
//   grab THUMBS_FILE
//
// Each frame is fetched with XShmGetImage into one of two shared-memory
// images, so the previous frame stays for the comparison. For a frame that
// differs in more than IGNORE_PIXELS pixels (a blinking text cursor or a fading
// scroll-bar indicator does not count as a change of the picture) it writes to stdout
//   C <t_ns> <changed pixels> <x0> <y0> <x1> <y1>
// where t_ns is CLOCK_MONOTONIC (the clock of Python's time.monotonic) halfway
// through the grab that first saw the change, and appends the frame's 8x8
// block means (RGB, 200x150 blocks at 1600x1200) to THUMBS_FILE.
//
// Commands on stdin, one a line:
//   snap PATH   writes the current frame to PATH as a binary PPM, then "ok"
//   stats       prints "S <frames> <ns spent grabbing and comparing>"
//                and starts counting afresh
//   quit        (or end of input) stops
// The frame period (stats) is the resolution of every time measured with it.
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>

enum { BLOCK = 8, IGNORE_PIXELS = 400 };

static int64_t now_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

typedef struct {
    XImage* image;
    XShmSegmentInfo shm;
} Frame;

static int make_frame(Display* dpy, Frame* f, int w, int h) {
    int screen = DefaultScreen(dpy);
    f->image = XShmCreateImage(dpy, DefaultVisual(dpy, screen), DefaultDepth(dpy, screen), ZPixmap,
                               NULL, &f->shm, w, h);
    if (!f->image || f->image->bits_per_pixel != 32) return 0;
    f->shm.shmid = shmget(IPC_PRIVATE, (size_t)f->image->bytes_per_line * h, IPC_CREAT | 0600);
    if (f->shm.shmid < 0) return 0;
    f->shm.shmaddr = f->image->data = shmat(f->shm.shmid, NULL, 0);
    shmctl(f->shm.shmid, IPC_RMID, NULL);  // freed when both sides detach
    f->shm.readOnly = False;
    return XShmAttach(dpy, &f->shm);
}

static const uint32_t* row(const Frame* f, int y) {
    return (const uint32_t*)(f->image->data + (size_t)y * f->image->bytes_per_line);
}

static void write_ppm(const Frame* f, const char* path) {
    FILE* out = fopen(path, "wb");
    if (!out) return;
    int w = f->image->width, h = f->image->height;
    fprintf(out, "P6\n%d %d\n255\n", w, h);
    unsigned char* line = malloc((size_t)w * 3);
    for (int y = 0; y < h; ++y) {
        const uint32_t* p = row(f, y);
        for (int x = 0; x < w; ++x) {
            line[3 * x] = (p[x] >> 16) & 255;
            line[3 * x + 1] = (p[x] >> 8) & 255;
            line[3 * x + 2] = p[x] & 255;
        }
        fwrite(line, 3, (size_t)w, out);
    }
    free(line);
    fclose(out);
}

static void write_thumb(const Frame* f, FILE* out) {
    int w = f->image->width / BLOCK, h = f->image->height / BLOCK;
    uint32_t* sums = calloc((size_t)w * 3, sizeof(uint32_t));
    unsigned char* line = malloc((size_t)w * 3);
    for (int by = 0; by < h; ++by) {
        memset(sums, 0, (size_t)w * 3 * sizeof(uint32_t));
        for (int y = by * BLOCK; y < (by + 1) * BLOCK; ++y) {
            const uint32_t* p = row(f, y);
            for (int x = 0; x < w * BLOCK; ++x) {
                uint32_t* s = sums + 3 * (x / BLOCK);
                s[0] += (p[x] >> 16) & 255;
                s[1] += (p[x] >> 8) & 255;
                s[2] += p[x] & 255;
            }
        }
        for (int i = 0; i < w * 3; ++i) line[i] = (unsigned char)(sums[i] / (BLOCK * BLOCK));
        fwrite(line, 1, (size_t)w * 3, out);
    }
    fflush(out);
    free(line);
    free(sums);
}

// Changed pixels between two frames and their bounding box.
static long compare(const Frame* a, const Frame* b, int box[4]) {
    int w = a->image->width, h = a->image->height;
    long changed = 0;
    box[0] = w, box[1] = h, box[2] = -1, box[3] = -1;
    for (int y = 0; y < h; ++y) {
        const uint32_t *p = row(a, y), *q = row(b, y);
        if (memcmp(p, q, (size_t)w * 4) == 0) continue;
        for (int x = 0; x < w; ++x) {
            if ((p[x] ^ q[x]) & 0xFFFFFF) {
                ++changed;
                if (x < box[0]) box[0] = x;
                if (x > box[2]) box[2] = x;
                if (y < box[1]) box[1] = y;
                if (y > box[3]) box[3] = y;
            }
        }
    }
    return changed;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: grab THUMBS_FILE\n");
        return 2;
    }
    Display* dpy = XOpenDisplay(NULL);
    if (!dpy || !XShmQueryExtension(dpy)) {
        fprintf(stderr, "grab: no X display with MIT-SHM\n");
        return 1;
    }
    FILE* thumbs = fopen(argv[1], "wb");
    if (!thumbs) return 1;
    int screen = DefaultScreen(dpy);
    Window root = RootWindow(dpy, screen);
    int w = DisplayWidth(dpy, screen), h = DisplayHeight(dpy, screen);
    Frame frames[2];
    if (!make_frame(dpy, &frames[0], w, h) || !make_frame(dpy, &frames[1], w, h)) {
        fprintf(stderr, "grab: cannot make shared images (need a 24/32-bit screen)\n");
        return 1;
    }
    setvbuf(stdout, NULL, _IOLBF, 0);
    int cur = 0;
    XShmGetImage(dpy, root, frames[cur].image, 0, 0, AllPlanes);
    write_thumb(&frames[cur], thumbs);
    printf("C %lld 0 0 0 -1 -1\n", (long long)now_ns());
    long frames_counted = 0;
    int64_t counting_since = now_ns();
    char command[4096];
    for (;;) {
        struct pollfd in = {0, POLLIN, 0};
        if (poll(&in, 1, 0) > 0) {
            if (!fgets(command, sizeof command, stdin) || strncmp(command, "quit", 4) == 0) break;
            command[strcspn(command, "\n")] = 0;
            if (strncmp(command, "snap ", 5) == 0) {
                write_ppm(&frames[cur], command + 5);
                printf("ok\n");
            } else if (strcmp(command, "stats") == 0) {
                int64_t t = now_ns();
                printf("S %ld %lld\n", frames_counted, (long long)(t - counting_since));
                frames_counted = 0;
                counting_since = t;
            }
        }
        int next = 1 - cur;
        int64_t t0 = now_ns();
        if (!XShmGetImage(dpy, root, frames[next].image, 0, 0, AllPlanes)) break;
        int64_t t1 = now_ns();
        ++frames_counted;
        int box[4];
        long changed = compare(&frames[cur], &frames[next], box);
        if (changed == 0) continue;  // the same picture: keep comparing against it
        if (changed > IGNORE_PIXELS) {
            write_thumb(&frames[next], thumbs);
            printf("C %lld %ld %d %d %d %d\n", (long long)((t0 + t1) / 2), changed, box[0], box[1],
                   box[2], box[3]);
        }
        cur = next;
    }
    XCloseDisplay(dpy);
    return 0;
}
