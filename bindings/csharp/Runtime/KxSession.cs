// Reads the toolkit's session files (docs/session-format.md of the source
// tree): a viewport and a tracker's records with their timestamps, as
// `kxmap encode` and `kxmap demo --save` write them. It reports the same
// faults at the same byte offsets as the Python package's reader.
using System;
using System.IO;

namespace Kx.ExpressionMapper
{
    /// <summary>The viewport as the host passes it to KxMapper.Start.</summary>
    public struct KxViewport
    {
        public uint Width;   // pixels
        public uint Height;  // pixels
        public float Fov;    // vertical field of view, radians
    }

    /// <summary>One entry of a session.</summary>
    public sealed class KxSessionRecord
    {
        public int Index { get; internal set; }          // 0 for the first entry
        public ulong TimestampUs { get; internal set; }
        public long Offset { get; internal set; }        // byte offset of the entry
        public byte[] Data { get; internal set; }        // the record as tracked
        // The mapper starts (again) on this record: true for the first entry
        // and, in format version 2, for every entry marked a new neutral.
        public bool Neutral { get; internal set; }
    }

    /// <summary>A fault of a session file: the byte offset of the field at
    /// fault and why. Message reads "byte 1234: reason".</summary>
    public sealed class KxSessionException : Exception
    {
        public long Offset { get; }
        public string Reason { get; }

        internal KxSessionException(long offset, string reason)
            : base("byte " + offset + ": " + reason)
        {
            Offset = offset;
            Reason = reason;
        }
    }

    /// <summary>
    /// Reads a session front to back in one pass. The header is read and
    /// checked by the constructor; ReadNext gives the records in order and,
    /// at the end, checks the end marker and that nothing follows it. Every
    /// fault throws KxSessionException, so a loop that finished has read a
    /// complete, valid session.
    /// </summary>
    public sealed class KxSessionReader : IDisposable
    {
        // The first eight bytes of every session file: "KXSESS\r\n".
        private static readonly byte[] Magic = { 0x4B, 0x58, 0x53, 0x45, 0x53, 0x53, 0x0D, 0x0A };
        // The newest format version (2 marks new neutrals) and the oldest read.
        public const uint FormatVersion = 2;
        public const uint OldestFormatVersion = 1;
        // The first format version whose entries can mark a new neutral, and
        // the bit of the entry's length field that marks one.
        public const uint NeutralMarkVersion = 2;
        public const uint NeutralEntryFlag = 0x80000000;
        // Bytes of the format-1 header; also the smallest header size accepted.
        public const int HeaderSize = 28;
        // Largest header size accepted: more means a corrupt size field.
        public const uint MaxHeaderSize = 4096;
        // Bytes before each record: uint64 timestamp, uint32 length.
        public const int EntryHeaderSize = 12;
        // Largest record a session keeps; a larger length means a corrupt file.
        public const uint MaxRecordSize = 65536;
        // Timestamp that begins the end marker instead of an entry.
        private const ulong EndMarkerTimestamp = 0xFFFFFFFFFFFFFFFF;
        // Length field of the end marker: its twelve bytes are all 0xFF.
        private const uint EndMarkerLength = 0xFFFFFFFF;

        private readonly Stream stream;
        private readonly bool ownsStream;
        private readonly byte[] entry = new byte[EntryHeaderSize];
        private long offset;
        private int count;
        private ulong lastTimestamp;
        private bool ended;

        /// <summary>Opens the file at path; Dispose closes it.</summary>
        public KxSessionReader(string path)
            : this(File.OpenRead(path), true) { }

        /// <summary>Reads a stream, left open unless ownsStream.</summary>
        public KxSessionReader(Stream stream, bool ownsStream = false)
        {
            this.stream = stream ?? throw new ArgumentNullException(nameof(stream));
            this.ownsStream = ownsStream;
            try
            {
                Viewport = ReadHeader();
            }
            catch
            {
                Dispose();
                throw;
            }
        }

        public KxViewport Viewport { get; }

        /// <summary>The file's format version: 1 or 2.</summary>
        public uint Version { get; private set; }

        /// <summary>Bytes read so far.</summary>
        public long Offset => offset;

        public void Dispose()
        {
            if (ownsStream) stream.Dispose();
        }

        private int ReadSome(byte[] buffer, int size)
        {
            int done = 0;
            while (done < size)
            {
                int got = stream.Read(buffer, done, size - done);
                if (got <= 0) break;
                done += got;
            }
            offset += done;
            return done;
        }

        private byte[] Read(int size, string what)
        {
            var data = new byte[size];
            int got = ReadSome(data, size);
            if (got < size)
            {
                throw new KxSessionException(
                    offset, "the file ends inside the " + what + " (" + got + " of " + size + " bytes)");
            }
            return data;
        }

        private static uint U32(byte[] b, int at) =>
            (uint)(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | b[at + 3] << 24);

        private static ulong U64(byte[] b, int at) => U32(b, at) | (ulong)U32(b, at + 4) << 32;

        private KxViewport ReadHeader()
        {
            var header = new byte[HeaderSize];
            int got = ReadSome(header, HeaderSize);
            bool magic = got >= Magic.Length;
            for (int i = 0; magic && i < Magic.Length; ++i) magic = header[i] == Magic[i];
            if (!magic) throw new KxSessionException(0, "not a session file (no KXSESS magic)");
            if (got < HeaderSize)
            {
                throw new KxSessionException(
                    got, "the file ends inside the " + HeaderSize + "-byte session header");
            }
            uint format = U32(header, 8);
            uint headerSize = U32(header, 12);
            if (format < OldestFormatVersion || format > FormatVersion)
            {
                throw new KxSessionException(
                    8, "unsupported session format version " + format + " (this reader knows " +
                       OldestFormatVersion + " to " + FormatVersion + ")");
            }
            Version = format;
            if (headerSize < HeaderSize || headerSize > MaxHeaderSize)
            {
                throw new KxSessionException(
                    12, "header size " + headerSize + " is outside " + HeaderSize + " to " +
                        MaxHeaderSize);
            }
            // Header bytes of later format versions carry nothing read here.
            Read((int)headerSize - HeaderSize, "session header");
            return new KxViewport
            {
                Width = U32(header, 16),
                Height = U32(header, 20),
                Fov = BitConverter.ToSingle(BitConverter.GetBytes(U32(header, 24)), 0),
            };
        }

        /// <summary>The next record, or false after the end marker.</summary>
        public bool ReadNext(out KxSessionRecord record)
        {
            record = null;
            if (ended) return false;
            long entryOffset = offset;
            int got = ReadSome(entry, EntryHeaderSize);
            if (got == 0)
            {
                throw new KxSessionException(
                    offset, "the file ends after " + count +
                            " records without the end marker (truncated)");
            }
            string name = "record " + count;
            if (got < EntryHeaderSize)
            {
                throw new KxSessionException(
                    offset, "the file ends inside the header of " + name + " (" + got + " of " +
                            EntryHeaderSize + " bytes)");
            }
            ulong timestamp = U64(entry, 0);
            uint field = U32(entry, 8);

            if (timestamp == EndMarkerTimestamp)
            {
                if (field != EndMarkerLength)
                {
                    throw new KxSessionException(entryOffset + 8, "broken end marker");
                }
                uint marked = U32(Read(4, "end marker"), 0);
                if (marked != count)
                {
                    throw new KxSessionException(
                        entryOffset + EntryHeaderSize,
                        "the end marker counts " + marked + " records, the file holds " + count);
                }
                if (ReadSome(new byte[1], 1) != 0)
                {
                    throw new KxSessionException(offset - 1, "data after the end marker");
                }
                ended = true;
                return false;
            }

            bool neutral = Version >= NeutralMarkVersion && (field & NeutralEntryFlag) != 0;
            uint length = neutral ? field & ~NeutralEntryFlag : field;
            if (length > MaxRecordSize)
            {
                throw new KxSessionException(
                    entryOffset + 8, name + " length " + length + " exceeds the " +
                                     MaxRecordSize + "-byte limit");
            }
            if (count > 0 && timestamp < lastTimestamp)
            {
                throw new KxSessionException(
                    entryOffset, name + " timestamp " + timestamp +
                                 " us is earlier than the previous " + lastTimestamp + " us");
            }
            var data = new byte[length];
            got = ReadSome(data, (int)length);
            if (got < length)
            {
                throw new KxSessionException(
                    offset, "the file ends inside " + name + " (" + got + " of " + length +
                            " bytes)");
            }
            record = new KxSessionRecord
            {
                Index = count, TimestampUs = timestamp, Offset = entryOffset, Data = data,
                Neutral = count == 0 || neutral,
            };
            lastTimestamp = timestamp;
            count += 1;
            return true;
        }
    }
}
