#!/usr/bin/python3
"""Writes a tiny random-weight Qwen2 model as GGUF, a tokenizer.json for it,
and reference.json: the logits and greedy tokens of a float64 numpy forward
pass over the same (dequantized) weights.

  make_tiny_qwen2.py OUT_DIR KIND SEED [--tied] [--steps N] [--prompt 1,2,3] [--ctx N] [--arch NAME]
                    [--scripted TEXT]
  make_tiny_qwen2.py --synthetic-0.5b OUT_FILE q4_0|q8_0 [--vocab]   (benchmark model, no reference)
KIND: f32 f16 bf16 q4_0 q4_1 q5_0 q5_1 q8_0 q4_k q5_k q6_k mixed, the storage of the weight
matrices (norms and biases stay f32).
--scripted TEXT (f32 only) makes a model whose greedy answer to any prompt
ending in a newline is TEXT, one byte token per character, then <|im_end|>:
the blocks are scaled down so the last token's embedding dominates the final
hidden state, and the output row of each next token is the embedding of the
token before it. TEXT must not repeat a character."""
import json
import os
import struct
import sys

import numpy as np

N_EMBD, N_HEAD, N_KV, N_FF, N_LAYER = 256, 4, 2, 512, 2
N_CTX = 64
ROPE_BASE, EPS = 1000000.0, 1e-6
TYPE_ID = {"f32": 0, "f16": 1, "q4_0": 2, "q4_1": 3, "q5_0": 6, "q5_1": 7, "q8_0": 8, "q4_k": 12, "q5_k": 13,
           "q6_k": 14, "bf16": 30}


def byte_chars():
    out, nxt = {}, 256
    for b in range(256):
        if 33 <= b <= 126 or 161 <= b <= 172 or b >= 174:
            out[b] = chr(b)
        else:
            out[b] = chr(nxt)
            nxt += 1
    return out


MERGES = [("h", "e"), ("l", "l"), ("Ġ", "t"), ("he", "ll")]
SPECIALS = ["<|endoftext|>", "<|im_start|>", "<|im_end|>"]


def tokenizer_json():
    chars = byte_chars()
    vocab = {chars[b]: b for b in range(256)}
    for a, b in MERGES:
        vocab[a + b] = len(vocab)
    added = []
    for s in SPECIALS:
        added.append({"id": len(vocab) + len(added), "content": s, "single_word": False, "lstrip": False,
                      "rstrip": False, "normalized": False, "special": True})
    pattern = (r"(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}| ?[^\s\p{L}\p{N}]+[\r\n]*|"
               r"\s*[\r\n]+|\s+(?!\S)|\s+")
    return {"version": "1.0", "added_tokens": added, "normalizer": {"type": "NFC"},
            "pre_tokenizer": {"type": "Sequence", "pretokenizers": [
                {"type": "Split", "pattern": {"Regex": pattern}, "behavior": "Isolated", "invert": False},
                {"type": "ByteLevel", "add_prefix_space": False, "trim_offsets": False, "use_regex": False}]},
            "decoder": {"type": "ByteLevel"},
            "model": {"type": "BPE", "vocab": vocab, "merges": [a + " " + b for a, b in MERGES]}}


N_VOCAB = 256 + len(MERGES) + len(SPECIALS)


def f16(x):
    return np.asarray(x, dtype=np.float16)


def k_scales(sc):
    """The 6-bit scales and minimums of the 8 sub-blocks of Q4_K and Q5_K."""
    s = sc.astype(np.int32)
    scale = np.zeros((len(sc), 8), np.int32)
    mins = np.zeros((len(sc), 8), np.int32)
    for j in range(8):
        if j < 4:
            scale[:, j] = s[:, j] & 63
            mins[:, j] = s[:, j + 4] & 63
        else:
            scale[:, j] = (s[:, j + 4] & 15) | ((s[:, j - 4] >> 6) << 4)
            mins[:, j] = (s[:, j + 4] >> 4) | ((s[:, j] >> 6) << 4)
    return scale, mins


def make_matrix(rng, kind, n_out, n_in):
    """Random stored bytes of a [n_out, n_in] matrix and its dequantized value."""
    n = n_out * n_in
    if kind == "f32":
        w = rng.normal(0, 0.05, n).astype(np.float32)
        return w.tobytes(), w.astype(np.float64).reshape(n_out, n_in)
    if kind == "f16":
        w = rng.normal(0, 0.05, n).astype(np.float16)
        return w.tobytes(), w.astype(np.float64).reshape(n_out, n_in)
    if kind == "bf16":
        w = rng.normal(0, 0.05, n).astype(np.float32)
        bits = (w.view(np.uint32) >> 16).astype(np.uint16)
        deq = (bits.astype(np.uint32) << 16).view(np.float32)
        return bits.tobytes(), deq.astype(np.float64).reshape(n_out, n_in)
    if kind == "q8_0":
        nb = n // 32
        d = f16(rng.uniform(0.0003, 0.0008, nb))
        q = rng.integers(-127, 128, (nb, 32)).astype(np.int8)
        raw = np.concatenate([d.view(np.uint8).reshape(nb, 2), q.view(np.uint8)], axis=1)
        deq = d.astype(np.float64)[:, None] * q
        return raw.tobytes(), deq.reshape(n_out, n_in)
    if kind == "q4_0":
        nb = n // 32
        d = f16(rng.uniform(0.005, 0.012, nb))
        qs = rng.integers(0, 256, (nb, 16)).astype(np.uint8)
        raw = np.concatenate([d.view(np.uint8).reshape(nb, 2), qs], axis=1)
        vals = np.concatenate([(qs & 15).astype(np.int32) - 8, (qs >> 4).astype(np.int32) - 8], axis=1)
        deq = d.astype(np.float64)[:, None] * vals
        return raw.tobytes(), deq.reshape(n_out, n_in)
    if kind in ("q4_1", "q5_0", "q5_1"):
        nb = n // 32
        five, with_min = kind != "q4_1", kind != "q5_0"
        d = f16(rng.uniform(0.002, 0.006, nb) if five else rng.uniform(0.005, 0.012, nb))
        parts = [d.view(np.uint8).reshape(nb, 2)]
        levels = 32 if five else 16
        m = f16(-(levels / 2) * d.astype(np.float64) * rng.uniform(0.8, 1.2, nb))
        if with_min:
            parts.append(m.view(np.uint8).reshape(nb, 2))
        q = rng.integers(0, levels, (nb, 32)).astype(np.uint8)
        if five:
            bits = (q >> 4).astype(np.uint64)
            qh = (bits << np.arange(32, dtype=np.uint64)).sum(axis=1).astype(np.uint32)
            parts.append(qh.view(np.uint8).reshape(nb, 4))
        parts.append(((q[:, :16] & 15) | ((q[:, 16:] & 15) << 4)).astype(np.uint8))
        raw = np.concatenate(parts, axis=1)
        vals = q.astype(np.float64) - (16 if kind == "q5_0" else 0)
        deq = d.astype(np.float64)[:, None] * vals + (m.astype(np.float64)[:, None] if with_min else 0)
        return raw.tobytes(), deq.reshape(n_out, n_in)
    if kind == "q5_k":
        nb = n // 256
        d = f16(rng.uniform(0.00003, 0.00008, nb))
        dmin = f16(rng.uniform(0.00005, 0.0002, nb))
        sc = rng.integers(0, 256, (nb, 12)).astype(np.uint8)
        q = rng.integers(0, 32, (nb, 256)).astype(np.uint8)
        # Chunk c of 64 values: the low nibbles hold values 64c..64c+31, the high
        # nibbles 64c+32..64c+63; bit 2c (2c+1) of qh[l] is the fifth bit of each.
        qs = np.zeros((nb, 128), np.uint8)
        qh = np.zeros((nb, 32), np.uint8)
        for c in range(4):
            lo, hi = q[:, 64 * c:64 * c + 32], q[:, 64 * c + 32:64 * c + 64]
            qs[:, 32 * c:32 * c + 32] = (lo & 15) | ((hi & 15) << 4)
            qh |= ((lo >> 4) << (2 * c)).astype(np.uint8) | ((hi >> 4) << (2 * c + 1)).astype(np.uint8)
        raw = np.concatenate([d.view(np.uint8).reshape(nb, 2), dmin.view(np.uint8).reshape(nb, 2), sc, qh, qs], axis=1)
        scale, mins = k_scales(sc)
        deq = np.zeros((nb, 256))
        dd, mm = d.astype(np.float64), dmin.astype(np.float64)
        for j in range(8):
            deq[:, 32 * j:32 * j + 32] = (dd * scale[:, j])[:, None] * q[:, 32 * j:32 * j + 32] - \
                (mm * mins[:, j])[:, None]
        return raw.tobytes(), deq.reshape(n_out, n_in)
    if kind == "q4_k":
        nb = n // 256
        d = f16(rng.uniform(0.00005, 0.00015, nb))
        dmin = f16(rng.uniform(0.00005, 0.0002, nb))
        sc = rng.integers(0, 256, (nb, 12)).astype(np.uint8)
        qs = rng.integers(0, 256, (nb, 128)).astype(np.uint8)
        raw = np.concatenate([d.view(np.uint8).reshape(nb, 2), dmin.view(np.uint8).reshape(nb, 2), sc, qs], axis=1)
        s = sc.astype(np.int32)
        scale = np.zeros((nb, 8), np.int32)
        mins = np.zeros((nb, 8), np.int32)
        for j in range(8):
            if j < 4:
                scale[:, j] = s[:, j] & 63
                mins[:, j] = s[:, j + 4] & 63
            else:
                scale[:, j] = (s[:, j + 4] & 15) | ((s[:, j - 4] >> 6) << 4)
                mins[:, j] = (s[:, j + 4] >> 4) | ((s[:, j] >> 6) << 4)
        deq = np.zeros((nb, 256))
        dd, mm = d.astype(np.float64), dmin.astype(np.float64)
        for c in range(4):
            q = qs[:, 32 * c:32 * c + 32].astype(np.int32)
            for half, nib in ((0, q & 15), (1, q >> 4)):
                j = 2 * c + half
                deq[:, 64 * c + 32 * half:64 * c + 32 * half + 32] = \
                    (dd * scale[:, j])[:, None] * nib - (mm * mins[:, j])[:, None]
        return raw.tobytes(), deq.reshape(n_out, n_in)
    if kind == "q6_k":
        nb = n // 256
        ql = rng.integers(0, 256, (nb, 128)).astype(np.uint8)
        qh = rng.integers(0, 256, (nb, 64)).astype(np.uint8)
        sc = rng.integers(-30, 31, (nb, 16)).astype(np.int8)
        d = f16(rng.uniform(0.00005, 0.00012, nb))
        raw = np.concatenate([ql, qh, sc.view(np.uint8), d.view(np.uint8).reshape(nb, 2)], axis=1)
        deq = np.zeros((nb, 256))
        dd = d.astype(np.float64)
        for h in range(2):
            L = ql[:, 64 * h:64 * h + 64].astype(np.int32)
            H = qh[:, 32 * h:32 * h + 32].astype(np.int32)
            S = sc[:, 8 * h:8 * h + 8].astype(np.int32)
            quarters = [((L[:, :32] & 15) | ((H & 3) << 4)) - 32,
                        ((L[:, 32:] & 15) | (((H >> 2) & 3) << 4)) - 32,
                        ((L[:, :32] >> 4) | (((H >> 4) & 3) << 4)) - 32,
                        ((L[:, 32:] >> 4) | (((H >> 6) & 3) << 4)) - 32]
            for k, q in enumerate(quarters):
                for l in range(32):
                    deq[:, 128 * h + 32 * k + l] = dd * S[:, l // 16 + 2 * k] * q[:, l]
        return raw.tobytes(), deq.reshape(n_out, n_in)
    raise SystemExit("unknown kind " + kind)


MIXED = {"token_embd": "q8_0", "attn_q": "q4_k", "attn_k": "q6_k", "attn_v": "q8_0", "attn_output": "q4_0",
         "ffn_gate": "f16", "ffn_up": "bf16", "ffn_down": "q6_k", "output": "q4_k"}


def scripted_chain(text):
    """The (token, next token) pairs that spell `text` after a newline."""
    ids = [10] + list(text.encode()) + [256 + len(MERGES) + SPECIALS.index("<|im_end|>")]
    if len(set(ids)) != len(ids):
        raise SystemExit("--scripted text repeats a token")
    return list(zip(ids, ids[1:]))


def build(kind, seed, tied, scripted=None):
    rng = np.random.default_rng(seed)
    hd = N_EMBD // N_HEAD
    tensors = []  # (name, dims innermost first, type id, bytes)
    W = {}

    def put_f32(name, w):
        w = w.astype(np.float32)
        tensors.append((name, [w.shape[1], w.shape[0]], 0, w.tobytes()))
        W[name] = w.astype(np.float64)

    def mat(name, short, n_out, n_in):
        if scripted is not None:
            if short == "token_embd":
                put_f32(name, rng.normal(0, 1, (n_out, n_in)))
            elif short == "output":
                emb = W["token_embd.weight"]
                out = np.zeros((n_out, n_in))
                for a, b in scripted_chain(scripted):
                    out[b] = 8 * emb[a] / np.linalg.norm(emb[a])
                put_f32(name, out)
            else:
                put_f32(name, rng.normal(0, 0.0005, (n_out, n_in)))
            return
        k = MIXED[short] if kind == "mixed" else kind
        raw, deq = make_matrix(rng, k, n_out, n_in)
        tensors.append((name, [n_in, n_out], TYPE_ID[k], raw))
        W[name] = deq

    def vec(name, values):
        v = values.astype(np.float32)
        tensors.append((name, [len(v)], 0, v.tobytes()))
        W[name] = v.astype(np.float64)

    mat("token_embd.weight", "token_embd", N_VOCAB, N_EMBD)
    for l in range(N_LAYER):
        p = "blk.%d." % l
        vec(p + "attn_norm.weight", 1 + rng.normal(0, 0.1, N_EMBD))
        mat(p + "attn_q.weight", "attn_q", N_EMBD, N_EMBD)
        vec(p + "attn_q.bias", rng.normal(0, 0.05, N_EMBD))
        mat(p + "attn_k.weight", "attn_k", N_KV * hd, N_EMBD)
        vec(p + "attn_k.bias", rng.normal(0, 0.05, N_KV * hd))
        mat(p + "attn_v.weight", "attn_v", N_KV * hd, N_EMBD)
        vec(p + "attn_v.bias", rng.normal(0, 0.05, N_KV * hd))
        mat(p + "attn_output.weight", "attn_output", N_EMBD, N_EMBD)
        vec(p + "ffn_norm.weight", 1 + rng.normal(0, 0.1, N_EMBD))
        mat(p + "ffn_gate.weight", "ffn_gate", N_FF, N_EMBD)
        mat(p + "ffn_up.weight", "ffn_up", N_FF, N_EMBD)
        mat(p + "ffn_down.weight", "ffn_down", N_EMBD, N_FF)
    vec("output_norm.weight", 1 + rng.normal(0, 0.1, N_EMBD))
    if not tied:
        mat("output.weight", "output", N_VOCAB, N_EMBD)
    return tensors, W


def gguf_string(s):
    b = s.encode()
    return struct.pack("<Q", len(b)) + b


def write_gguf(path, tensors, arch="qwen2"):
    meta = [("general.architecture", 8, arch), ("general.alignment", 4, 32),
            ("qwen2.context_length", 4, N_CTX), ("qwen2.embedding_length", 4, N_EMBD),
            ("qwen2.block_count", 4, N_LAYER), ("qwen2.feed_forward_length", 4, N_FF),
            ("qwen2.attention.head_count", 4, N_HEAD), ("qwen2.attention.head_count_kv", 4, N_KV),
            ("qwen2.rope.freq_base", 6, ROPE_BASE), ("qwen2.attention.layer_norm_rms_epsilon", 6, EPS)]
    out = bytearray(b"GGUF" + struct.pack("<IQQ", 3, len(tensors), len(meta) + 1))
    for key, t, v in meta:
        out += gguf_string(key) + struct.pack("<I", t)
        out += gguf_string(v) if t == 8 else struct.pack("<I" if t == 4 else "<f", v)
    # An array of strings, which the reader must step over.
    out += gguf_string("tokenizer.ggml.tokens") + struct.pack("<IIQ", 9, 8, 2) + gguf_string("a") + gguf_string("bc")
    offset = 0
    offsets = []
    for name, dims, tid, raw in tensors:
        offsets.append(offset)
        out += gguf_string(name) + struct.pack("<I", len(dims)) + b"".join(struct.pack("<Q", d) for d in dims)
        out += struct.pack("<IQ", tid, offset)
        offset += (len(raw) + 31) // 32 * 32
    out += b"\0" * ((32 - len(out) % 32) % 32)
    for (name, dims, tid, raw), off in zip(tensors, offsets):
        out += raw + b"\0" * ((32 - len(raw) % 32) % 32)
    with open(path, "wb") as f:
        f.write(out)


def rms(x, w):
    return x / np.sqrt(np.mean(x * x, axis=-1, keepdims=True) + EPS) * w


def rope(x, positions):
    hd = x.shape[-1]
    inv = ROPE_BASE ** (-2.0 * np.arange(hd // 2) / hd)
    ang = positions[:, None] * inv[None, :]
    c, s = np.cos(ang)[:, None, :], np.sin(ang)[:, None, :]
    a, b = x[..., :hd // 2], x[..., hd // 2:]
    return np.concatenate([a * c - b * s, a * s + b * c], axis=-1)


def forward(W, ids):
    n, hd = len(ids), N_EMBD // N_HEAD
    x = W["token_embd.weight"][ids]
    pos = np.arange(n, dtype=np.float64)
    mask = np.triu(np.full((n, n), -np.inf), 1)
    for l in range(N_LAYER):
        p = "blk.%d." % l
        h = rms(x, W[p + "attn_norm.weight"])
        q = (h @ W[p + "attn_q.weight"].T + W[p + "attn_q.bias"]).reshape(n, N_HEAD, hd)
        k = (h @ W[p + "attn_k.weight"].T + W[p + "attn_k.bias"]).reshape(n, N_KV, hd)
        v = (h @ W[p + "attn_v.weight"].T + W[p + "attn_v.bias"]).reshape(n, N_KV, hd)
        q, k = rope(q, pos), rope(k, pos)
        out = np.zeros((n, N_HEAD, hd))
        for hh in range(N_HEAD):
            kh = hh // (N_HEAD // N_KV)
            s = q[:, hh, :] @ k[:, kh, :].T / np.sqrt(hd) + mask
            s = np.exp(s - s.max(axis=1, keepdims=True))
            s /= s.sum(axis=1, keepdims=True)
            out[:, hh, :] = s @ v[:, kh, :]
        x = x + out.reshape(n, N_EMBD) @ W[p + "attn_output.weight"].T
        h = rms(x, W[p + "ffn_norm.weight"])
        g = h @ W[p + "ffn_gate.weight"].T
        u = h @ W[p + "ffn_up.weight"].T
        x = x + (g / (1 + np.exp(-g)) * u) @ W[p + "ffn_down.weight"].T
    out_w = W.get("output.weight", W["token_embd.weight"])
    return rms(x[-1], W["output_norm.weight"]) @ out_w.T


def placeholder_vocab(n_vocab):
    """Tokenizer keys of a byte-level BPE vocabulary of n_vocab entries: the
    256 byte characters, then placeholder texts, and no merges. Loaders that
    refuse a file without a vocabulary take it; the tensors do not change."""
    chars = byte_chars()
    tokens = [chars[b] for b in range(256)] + ["<|p%d|>" % i for i in range(n_vocab - 256)]
    return [("tokenizer.ggml.model", 8, "gpt2"), ("tokenizer.ggml.pre", 8, "qwen2"),
            ("tokenizer.ggml.tokens", (9, 8), tokens), ("tokenizer.ggml.token_type", (9, 5), [1] * n_vocab),
            ("tokenizer.ggml.merges", (9, 8), []), ("tokenizer.ggml.eos_token_id", 4, n_vocab - 1),
            ("tokenizer.ggml.bos_token_id", 4, n_vocab - 2)]


def gguf_value(t, v):
    if isinstance(t, tuple):
        inner = t[1]
        body = b"".join(gguf_string(x) if inner == 8 else struct.pack("<i", x) for x in v)
        return struct.pack("<IIQ", 9, inner, len(v)) + body
    return struct.pack("<I", t) + (gguf_string(v) if t == 8 else struct.pack("<I" if t == 4 else "<f", v))


def write_synthetic(path, kind, vocab=False):
    """A random model of Qwen2-0.5B's shape (tied embeddings) for benchmarks:
    the weights are random bytes with a small scale, no reference is made.
    With `vocab` the metadata also holds a placeholder vocabulary."""
    E, H, KV, FF, L, V = 896, 14, 2, 4864, 24, 151936
    hd = E // H
    rng = np.random.default_rng(5)
    tid, bs, bb = {"q4_0": (2, 32, 18), "q8_0": (8, 32, 34)}[kind]

    def qmat(n_out, n_in):
        nb = n_out * n_in // 32
        raw = rng.integers(0, 256, (nb, bb), dtype=np.uint8)
        raw[:, 0:2] = np.full(nb, 0.002, np.float16).view(np.uint8).reshape(nb, 2)
        return raw.tobytes()

    def vec(n, v):
        return np.full(n, v, np.float32).tobytes()

    specs = [("token_embd.weight", [E, V], tid, lambda: qmat(V, E)), ("output_norm.weight", [E], 0, lambda: vec(E, 1))]
    for l in range(L):
        p = "blk.%d." % l
        specs += [(p + "attn_norm.weight", [E], 0, lambda: vec(E, 1)), (p + "ffn_norm.weight", [E], 0, lambda: vec(E, 1)),
                  (p + "attn_q.weight", [E, E], tid, lambda: qmat(E, E)), (p + "attn_q.bias", [E], 0, lambda: vec(E, 0)),
                  (p + "attn_k.weight", [E, KV * hd], tid, lambda: qmat(KV * hd, E)),
                  (p + "attn_k.bias", [KV * hd], 0, lambda: vec(KV * hd, 0)),
                  (p + "attn_v.weight", [E, KV * hd], tid, lambda: qmat(KV * hd, E)),
                  (p + "attn_v.bias", [KV * hd], 0, lambda: vec(KV * hd, 0)),
                  (p + "attn_output.weight", [E, E], tid, lambda: qmat(E, E)),
                  (p + "ffn_gate.weight", [E, FF], tid, lambda: qmat(FF, E)),
                  (p + "ffn_up.weight", [E, FF], tid, lambda: qmat(FF, E)),
                  (p + "ffn_down.weight", [FF, E], tid, lambda: qmat(E, FF))]
    meta = [("general.architecture", 8, "qwen2"), ("general.alignment", 4, 32), ("qwen2.context_length", 4, 32768),
            ("qwen2.embedding_length", 4, E), ("qwen2.block_count", 4, L), ("qwen2.feed_forward_length", 4, FF),
            ("qwen2.attention.head_count", 4, H), ("qwen2.attention.head_count_kv", 4, KV),
            ("qwen2.rope.freq_base", 6, ROPE_BASE), ("qwen2.attention.layer_norm_rms_epsilon", 6, EPS)]
    if vocab:
        meta += placeholder_vocab(V)
    head = bytearray(b"GGUF" + struct.pack("<IQQ", 3, len(specs), len(meta)))
    for key, t, v in meta:
        head += gguf_string(key) + gguf_value(t, v)
    offset = 0
    for name, dims, t, _ in specs:
        n = int(np.prod(dims))
        size = n * 4 if t == 0 else n // bs * bb
        head += gguf_string(name) + struct.pack("<I", len(dims)) + b"".join(struct.pack("<Q", d) for d in dims)
        head += struct.pack("<IQ", t, offset)
        offset += (size + 31) // 32 * 32
    head += b"\0" * ((32 - len(head) % 32) % 32)
    with open(path, "wb") as f:
        f.write(head)
        for _, _, _, make in specs:
            raw = make()
            f.write(raw + b"\0" * ((32 - len(raw) % 32) % 32))


def main():
    args = sys.argv[1:]
    if args[0] == "--synthetic-0.5b":
        write_synthetic(args[1], args[2], "--vocab" in args)
        # The tokenizer goes beside the model, also when the model's path names no folder.
        with open(os.path.join(os.path.dirname(args[1]), "tokenizer.json"), "w", encoding="utf-8") as f:
            json.dump(tokenizer_json(), f, ensure_ascii=False)
        return
    out_dir, kind, seed = args[0], args[1], int(args[2])
    tied = "--tied" in args
    steps = int(args[args.index("--steps") + 1]) if "--steps" in args else 6
    prompt = [int(t) for t in args[args.index("--prompt") + 1].split(",")] if "--prompt" in args else [261, 72, 101, 108, 108, 111, 262]
    arch = args[args.index("--arch") + 1] if "--arch" in args else "qwen2"
    global N_CTX
    N_CTX = int(args[args.index("--ctx") + 1]) if "--ctx" in args else N_CTX
    scripted = args[args.index("--scripted") + 1] if "--scripted" in args else None
    if scripted is not None and (kind != "f32" or tied):
        raise SystemExit("--scripted needs f32 weights and an output matrix of its own")
    tensors, W = build(kind, seed, tied, scripted)
    write_gguf(out_dir + "/model.gguf", tensors, arch)
    with open(out_dir + "/tokenizer.json", "w", encoding="utf-8") as f:
        json.dump(tokenizer_json(), f, ensure_ascii=False)
    seq = list(prompt)
    logits, tokens, margins = [], [], []
    for _ in range(steps + 1):
        lg = forward(W, seq)
        logits.append(lg.tolist())
        top = np.sort(lg)[-2:]
        margins.append(float(top[1] - top[0]))
        t = int(np.argmax(lg))
        tokens.append(t)
        seq.append(t)
    with open(out_dir + "/reference.json", "w") as f:
        json.dump({"prompt": prompt, "logits": logits, "tokens": tokens, "margins": margins}, f)


if __name__ == "__main__":
    main()
