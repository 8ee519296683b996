"""Python codecs over the library's streams: stateless functions, incremental
encoder and decoder, stream reader and writer for one code set.

Every conversion error goes through Python's error handlers: the library
stops before the failing character, the extension raises or hands the
UnicodeDecodeError/UnicodeEncodeError with that character's slice to the
handler named by `errors`, and goes on where the handler says.
"""
import codecs

from ._native import z  # the extension (or its ctypes stand-in), the library loaded


def make_codec(code_set, name):
    """The codecs.CodecInfo of one code set, under the codec name `name`.
    Raises TableError (a LookupError) when its table cannot be used."""
    codec = z.Codec(code_set, name)

    class IncrementalEncoder(z.Encoder, codecs.IncrementalEncoder):
        """Keeps the shift state between pieces; getstate() is 1 in the
        double-byte state, and setstate() takes that state up again."""

        def __init__(self, errors="strict"):
            z.Encoder.__init__(self, codec, errors)

    class IncrementalDecoder(z.Decoder, codecs.IncrementalDecoder):
        """Keeps the shift state and a character cut at a piece's end;
        getstate() gives (waiting bytes, 1 in the double-byte state)."""

        def __init__(self, errors="strict"):
            z.Decoder.__init__(self, codec, errors)

    class StreamWriter(codecs.StreamWriter):
        """Keeps the shift state across writes; reset() ends the text (writes
        the shift-in byte a stateful target is due)."""

        def __init__(self, stream, errors="strict"):
            super().__init__(stream, errors)
            self._encoder = IncrementalEncoder(errors)

        def encode(self, text, errors="strict"):
            self._encoder.errors = errors
            return self._encoder.encode(text), len(text)

        def reset(self):
            tail = self._encoder.encode("", final=True)
            if tail:
                self.stream.write(tail)
            self._encoder.reset()

    class StreamReader(codecs.StreamReader):
        """Keeps the shift state and partial characters across reads."""

        def __init__(self, stream, errors="strict"):
            super().__init__(stream, errors)
            self._decoder = IncrementalDecoder(errors)

        def decode(self, data, errors="strict"):
            self._decoder.errors = errors
            return self._decoder.decode(data), len(data)

        # None as a size means all, as for Python's own multi-byte readers.
        def read(self, size=-1, chars=-1, firstline=False):
            return super().read(-1 if size is None else size, -1 if chars is None else chars,
                                firstline)

        def readline(self, size=None, keepends=True):
            return super().readline(size, keepends)

        def readlines(self, sizehint=None, keepends=True):
            return super().readlines(sizehint, keepends)

        def reset(self):
            super().reset()
            self._decoder.reset()

    info = codecs.CodecInfo(encode=codec.encode, decode=codec.decode,
                            incrementalencoder=IncrementalEncoder,
                            incrementaldecoder=IncrementalDecoder,
                            streamreader=StreamReader, streamwriter=StreamWriter, name=name)
    info._is_text_encoding = True
    return info
