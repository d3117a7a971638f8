#!/usr/bin/python3
"""Turn a generated f32 Whisper test model into one that transcribes any audio as one word, at once.

A random-weight model decodes until its length limit and through every temperature fallback, which takes a
minute in the sanitizer build. Here the decoder's final layer norm ignores its input (weight 0) and its bias
points at two embedding rows made for it: the end of text scores highest, the word next. The first step
may not end the text, so it gives the word; the second ends it.

  fixed_text_model.py MODEL.bin WORD      (WORD as the vocabulary spells it, e.g. " Hello")
Needs Debian's python3-numpy (/usr/bin/python3).
"""
import struct
import sys

import numpy as np

END_OF_TEXT = 50257  # follows the ordinary tokens in every Whisper vocabulary

path, word = sys.argv[1], sys.argv[2].encode()
data = bytearray(open(path, "rb").read())
pos = 4 + 44  # magic, hyperparameters
mels, fft = struct.unpack_from("<ii", data, pos)
pos += 8 + 4 * mels * fft
count, = struct.unpack_from("<i", data, pos)
pos += 4
tokens = []
for _ in range(count):
    size, = struct.unpack_from("<I", data, pos)
    tokens.append(bytes(data[pos + 4:pos + 4 + size]))
    pos += 4 + size
if word not in tokens:
    sys.exit(f"{word!r} is not one token of the vocabulary")
word_id = tokens.index(word)

wanted = {"decoder.token_embedding.weight", "decoder.ln.weight", "decoder.ln.bias"}
found = {}
while pos < len(data):
    ndim, name_size, kind = struct.unpack_from("<iii", data, pos)
    dims = struct.unpack_from(f"<{ndim}i", data, pos + 12)
    pos += 12 + 4 * ndim
    name = data[pos:pos + name_size].decode()
    pos += name_size
    size = int(np.prod(dims))
    if name in wanted:
        if kind != 0:
            sys.exit(f"{name} is not f32: generate the model with --ftype 0")
        found[name] = (pos, tuple(reversed(dims)))
    pos += 4 * size if kind == 0 else 2 * size
if set(found) != wanted:
    sys.exit(f"tensors missing: {sorted(wanted - set(found))}")


def tensor(name):
    offset, shape = found[name]
    return np.frombuffer(bytes(data[offset:offset + 4 * int(np.prod(shape))]), dtype="<f4").reshape(shape).copy()


def store(name, array):
    offset, _ = found[name]
    data[offset:offset + array.nbytes] = array.astype("<f4").tobytes()


embedding = tensor("decoder.token_embedding.weight")
embedding[END_OF_TEXT] = 0
embedding[END_OF_TEXT, 0] = 10
embedding[word_id] = 0
embedding[word_id, 1] = 8
bias = np.zeros_like(tensor("decoder.ln.bias"))
bias[:2] = 10
store("decoder.token_embedding.weight", embedding)
store("decoder.ln.weight", np.zeros_like(bias))
store("decoder.ln.bias", bias)
open(path, "wb").write(data)
