#!/usr/bin/python3
"""Writes small GGUF seed files for the GGUF fuzz target into a folder: a
micro Qwen2 model (Q8_0, Q4_0 and F32 tensors) in versions 3 and 2, and a
file with one tensor of each other type. Deterministic."""
import struct
import sys

import numpy as np


def s(x):
    b = x.encode()
    return struct.pack("<Q", len(b)) + b


def gguf(version, meta, tensors):
    out = bytearray(b"GGUF" + struct.pack("<IQQ", version, len(tensors), len(meta)))
    for key, t, v in meta:
        out += s(key) + struct.pack("<I", t) + (s(v) if t == 8 else struct.pack("<I" if t == 4 else "<f", v))
    off, offs = 0, []
    for name, dims, tid, raw in tensors:
        offs.append(off)
        out += s(name) + struct.pack("<I", len(dims)) + b"".join(struct.pack("<Q", d) for d in dims)
        out += struct.pack("<IQ", tid, off)
        off += (len(raw) + 31) // 32 * 32
    out += b"\0" * ((32 - len(out) % 32) % 32)
    for (_, _, _, raw) in tensors:
        out += raw + b"\0" * ((32 - len(raw) % 32) % 32)
    return bytes(out)


def main():
    rng = np.random.default_rng(1)
    E, F, V = 32, 32, 4

    def q8(n_out, n_in):
        nb = n_out * n_in // 32
        d = np.full(nb, 0.01, np.float16).view(np.uint8).reshape(nb, 2)
        q = rng.integers(-127, 128, (nb, 32)).astype(np.int8).view(np.uint8)
        return np.concatenate([d, q], axis=1).tobytes()

    def f32(n):
        return (1 + rng.normal(0, 0.1, n)).astype(np.float32).tobytes()

    meta = [("general.architecture", 8, "qwen2"), ("qwen2.context_length", 4, 8), ("qwen2.embedding_length", 4, E),
            ("qwen2.block_count", 4, 1), ("qwen2.feed_forward_length", 4, F), ("qwen2.attention.head_count", 4, 2),
            ("qwen2.attention.head_count_kv", 4, 1), ("qwen2.rope.freq_base", 6, 10000.0)]
    T = [("token_embd.weight", [E, V], 8, q8(V, E)), ("output_norm.weight", [E], 0, f32(E)),
         ("blk.0.attn_norm.weight", [E], 0, f32(E)), ("blk.0.ffn_norm.weight", [E], 0, f32(E)),
         ("blk.0.attn_q.weight", [E, E], 8, q8(E, E)), ("blk.0.attn_q.bias", [E], 0, f32(E)),
         ("blk.0.attn_k.weight", [E, 16], 8, q8(16, E)), ("blk.0.attn_k.bias", [16], 0, f32(16)),
         ("blk.0.attn_v.weight", [E, 16], 8, q8(16, E)), ("blk.0.attn_v.bias", [16], 0, f32(16)),
         ("blk.0.attn_output.weight", [E, E], 8, q8(E, E)), ("blk.0.ffn_gate.weight", [E, F], 8, q8(F, E)),
         ("blk.0.ffn_up.weight", [E, F], 8, q8(F, E)), ("blk.0.ffn_down.weight", [F, E], 8, q8(E, F))]
    out = sys.argv[1]
    open(out + "/qwen2-v3.gguf", "wb").write(gguf(3, meta, T))
    open(out + "/qwen2-v2.gguf", "wb").write(gguf(2, meta, T))
    other = [("a", [32], 2, bytes(18)), ("b", [256], 12, bytes(144)), ("c", [256], 14, bytes(210)),
             ("d", [8], 1, bytes(16)), ("e", [8], 30, bytes(16))]
    open(out + "/types.gguf", "wb").write(gguf(3, [("general.alignment", 4, 64)], other))


if __name__ == "__main__":
    main()
