#!/usr/bin/python3
"""Turns a random-weight Whisper ggml model (f32 or f16) into one whose decoder writes a fixed text.

  scripted_whisper_model.py MODEL.bin "Please write this down."

A random decoder repeats one token until the length limit at every temperature, which takes about a minute
in a sanitizer build; this one ends after a few steps, whatever the audio. The decoder's attention outputs
are zeroed, so each step sees only its input token. The first decoder block's MLP then maps each word of the
text to the next one (one hidden unit per word detects the word's embedding and adds a large multiple of
the next word's embedding, the last word's next being the end of text), and the MLP's bias points at the
first word, which is therefore what follows the prompt, whatever the prompt holds. Each word with its
leading space must be a single token of the model's vocabulary. Needs numpy.
"""
import re
import struct
import sys

import numpy as np

path, text = sys.argv[1], sys.argv[2]
data = bytearray(open(path, "rb").read())

pos = 4
n_vocab, _, n_state, _, _, _, _, _, n_dec, _, _ = struct.unpack_from("<11i", data, pos)
pos += 44
n_mel, n_fft = struct.unpack_from("<ii", data, pos)
pos += 8 + 4 * n_mel * n_fft
n_tokens, = struct.unpack_from("<i", data, pos)
pos += 4
token_ids = {}
for i in range(n_tokens):
    length, = struct.unpack_from("<I", data, pos)
    token_ids.setdefault(bytes(data[pos + 4:pos + 4 + length]), i)
    pos += 4 + length

# Every tensor as a numpy view into the file's bytes.
tensors = {}
while pos < len(data):
    n_dims, name_length, ftype = struct.unpack_from("<iii", data, pos)
    pos += 12
    dims = struct.unpack_from(f"<{n_dims}i", data, pos)
    pos += 4 * n_dims
    name = data[pos:pos + name_length].decode()
    pos += name_length
    dtype = np.float16 if ftype == 1 else np.float32
    count = int(np.prod(dims))
    assert ftype in (0, 1), f"{name}: only f32 and f16 tensors are supported"
    view = np.frombuffer(memoryview(data)[pos:pos + count * np.dtype(dtype).itemsize], dtype=dtype)
    tensors[name] = view.reshape(tuple(reversed(dims)))
    pos += count * np.dtype(dtype).itemsize

eot = 50257 if n_vocab >= 51865 else 50256
words = re.findall(r" ?\w+|[^\w\s]", " " + text.strip())
missing = [w for w in words if w.encode() not in token_ids]
assert not missing, f"not single tokens of the vocabulary: {missing}"
chain = [token_ids[w.encode()] for w in words] + [eot]

embedding = tensors["decoder.token_embedding.weight"].astype(np.float32)
# Each detector sees the normalised input token (length sqrt(n_state)) and fires only near its own word.
unit = embedding / np.linalg.norm(embedding, axis=1, keepdims=True)
threshold = 0.8 * np.sqrt(n_state)
for a in chain[:-1]:
    for b in set(chain[:-1]) | set(range(eot, n_vocab)):
        assert b == a or abs(unit[a] @ unit[b]) < 0.5, "two inputs look alike to a detector: use another seed"


def put(name, value):
    tensors[name][...] = np.asarray(value, dtype=np.float32).astype(tensors[name].dtype)


for i in range(n_dec):
    block = f"decoder.blocks.{i}"
    for attention in ("attn", "cross_attn"):
        put(f"{block}.{attention}.out.weight", 0)
        put(f"{block}.{attention}.out.bias", 0)
    put(f"{block}.mlp_ln.weight", 1)
    put(f"{block}.mlp_ln.bias", 0)
    put(f"{block}.mlp.0.weight", 0)
    put(f"{block}.mlp.0.bias", 0)
    put(f"{block}.mlp.2.weight", 0)
    put(f"{block}.mlp.2.bias", 0)
put("decoder.positional_embedding", 0)
put("decoder.ln.weight", 2)  # sharper logits: the decoder's confidence checks pass at once
put("decoder.ln.bias", 0)

up = np.zeros(tensors["decoder.blocks.0.mlp.0.weight"].shape, np.float32)  # (4 n_state, n_state)
up_bias = np.zeros(up.shape[0], np.float32)
down = np.zeros(tensors["decoder.blocks.0.mlp.2.weight"].shape, np.float32)  # (n_state, 4 n_state)
for unit_index, (word, following) in enumerate(zip(chain, chain[1:])):
    centred = embedding[word] - embedding[word].mean()
    up[unit_index] = centred / np.linalg.norm(centred)
    up_bias[unit_index] = -threshold
    down[:, unit_index] = 20 * embedding[following]
put("decoder.blocks.0.mlp.0.weight", up)
put("decoder.blocks.0.mlp.0.bias", up_bias)
put("decoder.blocks.0.mlp.2.weight", down)
put("decoder.blocks.0.mlp.2.bias", 3 * embedding[chain[0]])

open(path, "wb").write(data)
print(f"scripted {path}: {' -> '.join(repr(w) for w in words)} -> end of text")
