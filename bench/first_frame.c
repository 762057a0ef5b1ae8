// Times a program from its start to its first frames on the X display
// (bench/first_paint.sh runs it under Xvfb).
//
//   first_frame TIMEOUT_S COMMAND [ARGS...]
//
// It starts COMMAND in a process group of its own, grabs the whole screen
// every 10 ms through MIT-SHM and prints one line
//   mapped <s> painted <s> content <s> settled <s>
// (seconds since the start): the first frame that is not the black root alone
// (the window is mapped), the first with any colour but the black root and the
// white of an empty view, the first with at least 16 distinct colours (text
// and icons drawn: first content), and the first showing the picture the
// window settles on: once there is content, the grabs go on until the screen
// has not changed for FIRST_FRAME_SETTLE_S seconds (default 1), and the time
// is that at which its last picture first appeared. A page that paints a
// likeness of itself before its own code has drawn it (a static stand-in) has
// content early; its settled time is when the page itself drew that last
// picture, as long as the two differ in a pixel. Then it ends the process
// group. A value that was never reached is printed as "-"; the exit code is 1
// if no content came, or the picture did not settle, within TIMEOUT_S. With FIRST_FRAME_CPU=1 a second line
// follows: the CPU seconds (user + system) that COMMAND and each of its
// descendants had used by the settled picture (read when it first appeared),
// per program name.
//
// FIRST_FRAME_DUMP=DIR writes each distinct picture since the first content
// to DIR as <seconds>.ppm, to see what was timed.
//
// Build: cc -O2 first_frame.c -lX11 -lXext
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <dirent.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { kContentColours = 16, kSlots = 64, kPictures = 256 };

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

// Distinct colours of the frame, counted up to kContentColours (a small open
// hash set; the count stops as soon as the frame has content).
static int colours(const XImage* img, int* painted) {
  uint32_t slot[kSlots];
  int used = 0;
  memset(slot, 0xff, sizeof slot);  // 0xffffffff never occurs: the alpha byte is 0
  *painted = 0;
  for (int y = 0; y < img->height; ++y) {
    const uint32_t* row = (const uint32_t*)(img->data + (size_t)y * img->bytes_per_line);
    for (int x = 0; x < img->width; ++x) {
      uint32_t c = row[x] & 0xffffffu;
      if (c != 0 && c != 0xffffffu) *painted = 1;
      unsigned h = (c * 2654435761u) >> 26;
      while (slot[h] != c && slot[h] != 0xffffffffu) h = (h + 1) % kSlots;
      if (slot[h] == c) continue;
      slot[h] = c;
      if (++used >= kContentColours) return used;
    }
  }
  return used;
}

// A 64-bit FNV-1a hash of the frame's pixels (colour bytes only).
static uint64_t picture_hash(const XImage* img) {
  uint64_t h = 1469598103934665603ull;
  for (int y = 0; y < img->height; ++y) {
    const uint32_t* row = (const uint32_t*)(img->data + (size_t)y * img->bytes_per_line);
    for (int x = 0; x < img->width; ++x) {
      h ^= row[x] & 0xffffffu;
      h *= 1099511628211ull;
    }
  }
  return h;
}

// Writes the frame as a binary PPM file.
static void dump_picture(const XImage* img, const char* dir, double t) {
  char path[4096];
  snprintf(path, sizeof path, "%s/%07.3f.ppm", dir, t);
  FILE* f = fopen(path, "wb");
  if (!f) return;
  fprintf(f, "P6\n%d %d\n255\n", img->width, img->height);
  for (int y = 0; y < img->height; ++y) {
    const uint32_t* row = (const uint32_t*)(img->data + (size_t)y * img->bytes_per_line);
    for (int x = 0; x < img->width; ++x) {
      unsigned char px[3] = {(unsigned char)(row[x] >> 16), (unsigned char)(row[x] >> 8), (unsigned char)row[x]};
      fwrite(px, 1, 3, f);
    }
  }
  fclose(f);
}

// CPU seconds of `root` and its descendants, summed per program name, as
// "name=seconds ..." into out.
static void descendant_cpu(pid_t root, char* out, size_t cap) {
  enum { kMax = 4096 };
  static int pids[kMax], ppids[kMax], keep[kMax];
  static char names[kMax][32];
  static double cpu[kMax];
  int n = 0;
  DIR* d = opendir("/proc");
  struct dirent* e;
  const double tick = (double)sysconf(_SC_CLK_TCK);
  while (d && (e = readdir(d)) && n < kMax) {
    int p = atoi(e->d_name);
    if (p <= 0) continue;
    char path[64], buf[1024];
    snprintf(path, sizeof path, "/proc/%d/stat", p);
    FILE* f = fopen(path, "r");
    if (!f) continue;
    size_t len = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[len] = 0;
    char* open = strchr(buf, '(');
    char* close = strrchr(buf, ')');
    if (!open || !close) continue;
    int name_len = (int)(close - open - 1);
    snprintf(names[n], sizeof names[n], "%.*s", name_len < 31 ? name_len : 31, open + 1);
    char state;
    int ppid;
    unsigned long ut, st;
    // Fields after the name: state ppid pgrp session tty tpgid flags minflt
    // cminflt majflt cmajflt utime stime.
    if (sscanf(close + 2, "%c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &state, &ppid, &ut, &st) != 4) continue;
    pids[n] = p;
    ppids[n] = ppid;
    cpu[n] = (double)(ut + st) / tick;
    keep[n] = p == root;
    ++n;
  }
  if (d) closedir(d);
  for (int changed = 1; changed;) {
    changed = 0;
    for (int i = 0; i < n; ++i) {
      if (keep[i]) continue;
      for (int j = 0; j < n; ++j) {
        if (keep[j] && pids[j] == ppids[i]) {
          keep[i] = changed = 1;
          break;
        }
      }
    }
  }
  size_t used = 0;
  double total = 0;
  out[0] = 0;
  for (int i = 0; i < n; ++i) {
    if (!keep[i] || names[i][0] == 0) continue;
    double sum = 0;
    for (int j = i; j < n; ++j) {
      if (keep[j] && strcmp(names[j], names[i]) == 0) {
        sum += cpu[j];
        if (j != i) names[j][0] = 0;
      }
    }
    total += sum;
    if (used < cap) used += (size_t)snprintf(out + used, cap - used, " %s=%.2f", names[i], sum);
  }
  if (used < cap) snprintf(out + used, cap - used, " total=%.2f", total);
}

static void stop_group(pid_t pid) {
  kill(-pid, SIGTERM);
  for (int i = 0; i < 300; ++i) {
    if (waitpid(pid, NULL, WNOHANG) == pid) goto reap;
    usleep(10000);
  }
  kill(-pid, SIGKILL);
  waitpid(pid, NULL, 0);
reap:
  // Helpers of the group (web and network processes) that outlived it.
  kill(-pid, SIGKILL);
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s TIMEOUT_S COMMAND [ARGS...]\n", argv[0]);
    return 2;
  }
  double timeout = atof(argv[1]);
  Display* dpy = XOpenDisplay(NULL);
  if (!dpy || !XShmQueryExtension(dpy)) {
    fprintf(stderr, "first_frame: no X display with MIT-SHM\n");
    return 2;
  }
  int scr = DefaultScreen(dpy);
  Window root = RootWindow(dpy, scr);
  int w = DisplayWidth(dpy, scr), h = DisplayHeight(dpy, scr);
  XShmSegmentInfo shm;
  XImage* img = XShmCreateImage(dpy, DefaultVisual(dpy, scr), (unsigned)DefaultDepth(dpy, scr), ZPixmap, NULL, &shm,
                                (unsigned)w, (unsigned)h);
  if (!img || img->bits_per_pixel != 32) {
    fprintf(stderr, "first_frame: needs a 24-bit screen\n");
    return 2;
  }
  shm.shmid = shmget(IPC_PRIVATE, (size_t)img->bytes_per_line * (size_t)img->height, IPC_CREAT | 0600);
  shm.shmaddr = img->data = shmat(shm.shmid, NULL, 0);
  shm.readOnly = False;
  XShmAttach(dpy, &shm);
  XSync(dpy, False);
  shmctl(shm.shmid, IPC_RMID, NULL);

  double start = now();
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    execvp(argv[2], argv + 2);
    perror("first_frame: exec");
    _exit(127);
  }
  setpgid(pid, pid);

  const char* want_cpu = getenv("FIRST_FRAME_CPU");
  char cpu_line[1024] = "";
  const char* settle_env = getenv("FIRST_FRAME_SETTLE_S");
  const char* dump = getenv("FIRST_FRAME_DUMP");
  const double settle = settle_env && *settle_env ? atof(settle_env) : 1.0;
  // Every distinct picture since the first content, with the time it first
  // appeared (and the CPU line read then).
  static uint64_t seen[kPictures];
  static double seen_at[kPictures];
  static char seen_cpu[kPictures][1024];
  int pictures = 0;
  uint64_t last = 0;
  double changed = -1;
  double mapped = -1, painted_at = -1, content = -1, settled = -1;
  while (now() - start < timeout) {
    XShmGetImage(dpy, root, img, 0, 0, AllPlanes);
    double t = now() - start;
    int painted = 0;
    int n = colours(img, &painted);
    if (mapped < 0 && n > 1) mapped = t;
    if (painted_at < 0 && painted) painted_at = t;
    if (content < 0 && n >= kContentColours) content = t;
    if (content >= 0) {
      uint64_t h = picture_hash(img);
      if (changed < 0 || h != last) {
        last = h;
        changed = t;
        int i = 0;
        while (i < pictures && seen[i] != h) ++i;
        if (i == pictures && pictures < kPictures) {
          seen[pictures] = h;
          seen_at[pictures] = t;
          seen_cpu[pictures][0] = 0;
          if (want_cpu && *want_cpu == '1') descendant_cpu(pid, seen_cpu[pictures], sizeof seen_cpu[pictures]);
          if (dump && *dump) dump_picture(img, dump, t);
          ++pictures;
        }
      }
      if (t - changed >= settle) {
        for (int i = 0; i < pictures; ++i) {
          if (seen[i] == last) {
            settled = seen_at[i];
            snprintf(cpu_line, sizeof cpu_line, "%s", seen_cpu[i]);
          }
        }
        break;
      }
    }
    if (waitpid(pid, NULL, WNOHANG) == pid) {
      fprintf(stderr, "first_frame: %s ended before its picture settled\n", argv[2]);
      pid = 0;
      break;
    }
    usleep(10000);
  }
  if (pid > 0) stop_group(pid);

  char a[32] = "-", b[32] = "-", c[32] = "-", d[32] = "-";
  if (mapped >= 0) snprintf(a, sizeof a, "%.3f", mapped);
  if (painted_at >= 0) snprintf(b, sizeof b, "%.3f", painted_at);
  if (content >= 0) snprintf(c, sizeof c, "%.3f", content);
  if (settled >= 0) snprintf(d, sizeof d, "%.3f", settled);
  printf("mapped %s painted %s content %s settled %s\n", a, b, c, d);
  if (cpu_line[0]) printf("cpu%s\n", cpu_line);
  XShmDetach(dpy, &shm);
  shmdt(shm.shmaddr);
  XCloseDisplay(dpy);
  return content >= 0 && settled >= 0 ? 0 : 1;
}
