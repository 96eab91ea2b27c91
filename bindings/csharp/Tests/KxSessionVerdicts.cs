// Reads many sessions in one process with the binding's KxSessionReader and
// prints one verdict per session, in the words of fuzz/session_verdicts.cpp,
// for the test that compares the session readers
// (python/tests/test_session_readers_agree.py).
//
//   mono KxSessionVerdicts.exe < CASES
// CASES is a stream of sessions, each a uint32 little-endian byte count and
// then that many bytes. Printed per session, in order:
//   accepted FRAMES NEUTRALS the whole file is valid and holds FRAMES records;
//                            NEUTRALS lists the neutral entries' indices
//                            ("0,5"), "-" for none
//   refused OFFSET FRAMES    KxSessionException at byte OFFSET after FRAMES records
// Only KxSessionException is a verdict: any other exception the reader
// lets out ends the program with a stack trace, as a fault of the reader.
using System;
using System.Buffers.Binary;
using System.IO;
using System.Text;
using Kx.ExpressionMapper;

internal static class KxSessionVerdicts
{
    private static string Verdict(byte[] session)
    {
        long frames = 0;
        var neutrals = new StringBuilder();
        try
        {
            using (var reader = new KxSessionReader(new MemoryStream(session, false)))
            {
                while (reader.ReadNext(out KxSessionRecord record))
                {
                    if (record.Neutral) neutrals.Append(neutrals.Length == 0 ? "" : ",").Append(record.Index);
                    ++frames;
                }
            }
        }
        catch (KxSessionException e)
        {
            return "refused " + e.Offset + " " + frames;
        }
        return "accepted " + frames + " " + (neutrals.Length == 0 ? "-" : neutrals.ToString());
    }

    private static int ReadFully(Stream input, byte[] buffer)
    {
        int done = 0;
        while (done < buffer.Length)
        {
            int got = input.Read(buffer, done, buffer.Length - done);
            if (got <= 0) break;
            done += got;
        }
        return done;
    }

    private static int Main()
    {
        using (Stream input = Console.OpenStandardInput())
        using (var output = new StreamWriter(Console.OpenStandardOutput(), new UTF8Encoding(false)))
        {
            output.NewLine = "\n";
            var length = new byte[4];
            int got;
            while ((got = ReadFully(input, length)) == length.Length)
            {
                var session = new byte[BinaryPrimitives.ReadUInt32LittleEndian(length)];
                if (ReadFully(input, session) < session.Length)
                {
                    Console.Error.WriteLine("the case stream ends inside a session");
                    return 1;
                }
                output.WriteLine(Verdict(session));
            }
            if (got != 0)
            {
                Console.Error.WriteLine("the case stream ends inside a length");
                return 1;
            }
        }
        return 0;
    }
}
