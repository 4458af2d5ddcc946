{ The class library's own converter between binary form streams ("TPF0") and their text form, as an
  outside reader and writer for the tests: tpf0conv totext|tobinary <in> <out>. }
program tpf0conv;
{$mode objfpc}{$H+}
uses Classes, SysUtils;
var
  Input, Output: TFileStream;
begin
  if ParamCount <> 3 then begin
    WriteLn(StdErr, 'usage: tpf0conv totext|tobinary <in> <out>');
    Halt(2);
  end;
  Input := TFileStream.Create(ParamStr(2), fmOpenRead);
  Output := TFileStream.Create(ParamStr(3), fmCreate);
  try
    if ParamStr(1) = 'totext' then
      ObjectBinaryToText(Input, Output)
    else
      ObjectTextToBinary(Input, Output);
  finally
    Output.Free;
    Input.Free;
  end;
end.
