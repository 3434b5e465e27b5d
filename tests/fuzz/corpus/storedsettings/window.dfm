object Form1: TForm1
  Left = 282
  Top = 168
  Width = 476
  Height = 357
  Caption = 'Form1'
  Color = clBtnFace
  Font.Charset = DEFAULT_CHARSET
  Font.Color = clWindowText
  Font.Height = -11
  Font.Name = 'MS Sans Serif'
  Font.Style = []
  OnActivate = FormActivate
  PixelsPerInch = 96
  TextHeight = 13
  object DBGrid1: TDBGrid
    Left = 7
    Top = 14
    Width = 450
    Height = 249
    DataSource = DataSource1
    TabOrder = 0
    TitleFont.Charset = DEFAULT_CHARSET
    TitleFont.Color = clWindowText
    TitleFont.Height = -11
    TitleFont.Name = 'MS Sans Serif'
    TitleFont.Style = []
  end
  object ProgressBar1: TProgressBar
    Left = 8
    Top = 272
    Width = 449
    Height = 16
    TabOrder = 1
  end
  object Button1: TButton
    Left = 136
    Top = 296
    Width = 75
    Height = 25
    Caption = '同步'
    TabOrder = 2
    OnClick = Button1Click
  end
  object Button2: TButton
    Left = 248
    Top = 296
    Width = 75
    Height = 25
    Caption = '非同步'
    TabOrder = 3
    OnClick = Button2Click
  end
  object ADOConnection1: TADOConnection
    ConnectionString = 'Provider=Microsoft.Jet.OLEDB.4.0;Data Source=1.mdb;Persist Security Info=False'
    Provider = 'Microsoft.Jet.OLEDB.4.0'
    Mode = cmShareDenyNone
    LoginPrompt = False
    Connected = True
  end
  object ADODataSet1: TADODataSet
    Connection = ADOConnection1
    CommandText = 'select * from Table1'
    CursorType = ctStatic
    Active = True
    Parameters = <>
    OnFetchProgress = ADODataSet1FetchProgress
    OnFetchComplete = ADODataSet1FetchComplete
  end
  object DataSource1: TDataSource
    DataSet = ADODataSet1
  end
  object ADOCommand1: TADOCommand
    CommandText = 'select count(*) from Table1'
    Connection = ADOConnection1
    Parameters = <>
  end
end
