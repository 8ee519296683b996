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

        # As codecs.StreamReader.read, but the end of the stream ends the
        # text: a character cut there goes to the error handler (strict
        # raises), as in Python's own multi-byte readers; codecs.StreamReader
        # never tells the decoder that the stream has ended. None as a size
        # means all, as for those readers. (readline and readlines read
        # through this.)
        def read(self, size=-1, chars=-1, firstline=False):
            size = -1 if size is None else size
            chars = -1 if chars is None else chars
            if self.linebuffer:
                self.charbuffer = "".join(self.linebuffer)
                self.linebuffer = None
            if chars < 0:
                chars = size
            while chars < 0 or len(self.charbuffer) < chars:
                newdata = self.stream.read() if size < 0 else self.stream.read(size)
                self._decoder.errors = self.errors
                self.charbuffer += self._decoder.decode(newdata, final=not newdata)
                if not newdata:
                    break
            if chars < 0:
                result, self.charbuffer = self.charbuffer, ""
            else:
                result, self.charbuffer = self.charbuffer[:chars], self.charbuffer[chars:]
            return result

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
