// Times a program from its start to the first frame with content on the X
// display (bench/first_paint.sh runs it under Xvfb).
//
//   first_frame TIMEOUT_S COMMAND [ARGS...]
//
// It starts COMMAND in a process group of its own, grabs the whole screen
// every 10 ms through MIT-SHM and prints one line
//   mapped <s> painted <s> content <s>
// (seconds since the start): the first frame that is not the black root alone
// (the window is mapped), the first with any colour but the black root and the
// white of an empty view, and the first with at least 16 distinct colours (text
// and icons drawn: first content). Then it ends the process group. A value that
// was never reached is printed as "-"; the exit code is 1 if no content came
// within TIMEOUT_S. With FIRST_FRAME_CPU=1 a second line follows: the CPU
// seconds (user + system) that COMMAND and each of its descendants had used by
// the first content, per program name.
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

enum { kContentColours = 16, kSlots = 64 };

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
  double mapped = -1, painted_at = -1, content = -1;
  while (content < 0 && now() - start < timeout) {
    XShmGetImage(dpy, root, img, 0, 0, AllPlanes);
    double t = now() - start;
    int painted = 0;
    int n = colours(img, &painted);
    if (mapped < 0 && n > 1) mapped = t;
    if (painted_at < 0 && painted) painted_at = t;
    if (n >= kContentColours) {
      content = t;
      if (want_cpu && *want_cpu == '1') descendant_cpu(pid, cpu_line, sizeof cpu_line);
    }
    if (waitpid(pid, NULL, WNOHANG) == pid) {
      fprintf(stderr, "first_frame: %s ended before showing content\n", argv[2]);
      pid = 0;
      break;
    }
    if (content < 0) usleep(10000);
  }
  if (pid > 0) stop_group(pid);

  char a[32] = "-", b[32] = "-", c[32] = "-";
  if (mapped >= 0) snprintf(a, sizeof a, "%.3f", mapped);
  if (painted_at >= 0) snprintf(b, sizeof b, "%.3f", painted_at);
  if (content >= 0) snprintf(c, sizeof c, "%.3f", content);
  printf("mapped %s painted %s content %s\n", a, b, c);
  if (cpu_line[0]) printf("cpu%s\n", cpu_line);
  XShmDetach(dpy, &shm);
  shmdt(shm.shmaddr);
  XCloseDisplay(dpy);
  return content >= 0 ? 0 : 1;
}
